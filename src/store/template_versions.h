// The versions of the company template: one published version from which new
// projects are copied, at most one draft beside it, and archived older ones
// (kept for good: projects made from them still point to them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"
#include "store/types/template.h"

namespace orvel {

// Stores a whole template as a new published version (first-run seeding):
// activities and relations numbered from seq 0 in list order, all in one
// transaction. Returns the new id.
Result<std::int64_t> insert_template(sql::Connection& db, std::string_view name,
                                     const Template& tpl);

// The id of the open draft, if any.
Result<std::optional<std::int64_t>> open_draft_id(sql::Connection& db);

// Opens a draft as a full copy of the newest published version.
Result<std::int64_t> create_draft(sql::Connection& db);

// Deletes the open draft with its activities and relations.
Status discard_draft(sql::Connection& db, std::int64_t draft_id);

// Every version, newest version first, with its count of live projects.
Result<std::vector<TemplateInfo>> list_templates(sql::Connection& db);

// One stored version in seq order, with the whole villa-model catalogue. An
// id without rows gives empty lists, not an error.
Result<Template> load_template(sql::Connection& db, std::int64_t template_id);

}  // namespace orvel
