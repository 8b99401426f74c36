// The drawing-import layer maps, one per consulting office (table
// dxf_templates): which layers of that office's drawings hold the axes, the
// columns, the outlines and the openings. The page builds and applies them;
// here they are kept by name, checked only to be JSON objects, and stored
// compact with the members of every object in ascending key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/template.h"

namespace orvel {

inline constexpr std::size_t kLayerMapNameMaxChars = 80;

// Every map, the most recently saved first; a stored text that is no longer
// JSON lists with a null map.
Result<std::vector<DxfTemplate>> list_dxf_templates(sql::Connection& db);

// Stores the map under its trimmed name (first 80 characters), replacing a
// map of that name, and writes the audit row.
Status save_dxf_template(sql::Connection& db, std::string_view name, std::string_view map,
                         std::optional<std::int64_t> user_id);

// Deletes the map of exactly this name (none stored is no error) and writes
// the audit row.
Status delete_dxf_template(sql::Connection& db, std::string_view name,
                           std::optional<std::int64_t> user_id);

}  // namespace orvel
