// Changes to a project's logic links. A template link is never edited or
// deleted in place: changing it disables it and adds an enabled 'changed'
// copy, removing it disables it, reverting deletes the copies and enables it
// again. Links added in the project are 'custom' rows. None of these
// recalculates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"

namespace orvel {

// The kind text trimmed and upper-cased, which must be FS, SS, FF or SF.
Result<RelKind> check_relation_kind(std::string_view kind);

// Adds the link pred -> succ, or changes the kind and lag of the pair's
// enabled links; returns "✔ تمت الإضافة" or "✔ تم التعديل".
Result<std::string> upsert_relation(sql::Connection& db, std::int64_t project_id,
                                    std::string_view pred, std::string_view succ,
                                    std::string_view kind, std::int64_t lag);

// Removes the enabled links of the pair (template links are only disabled).
Status remove_relation(sql::Connection& db, std::int64_t project_id, std::string_view pred,
                       std::string_view succ);

// Takes back one listed deviation by the relation's `seq`; returns the
// confirmation text.
Result<std::string> revert_relation_change(sql::Connection& db, std::int64_t project_id,
                                           std::int64_t seq);

}  // namespace orvel
