// The villa-model drawing of a project (table prj_villa_models, at most one
// per project): a JSON document of the plot, the structural axes, the floor
// levels, the floor plans, the columns and optional blocks that the page
// builds its 3D shape from. Every drawing passes parse_villa_model before it
// is handed to the page or stored; it is stored compact with the members of
// every object in ascending key order. A scenario without a drawing of its
// own shows its base project's, marked inherited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/template.h"

namespace orvel {

// The most bytes a drawing's text may hold.
inline constexpr std::size_t kVillaModelMaxBytes = 5'242'880;
inline constexpr std::size_t kVillaModelNameMaxChars = 120;
inline constexpr std::string_view kVillaModelTooLarge = "ملف الموديل كبير جداً";

// Reads and checks a drawing (leading U+FEFF characters skipped) and returns
// the whole document, members no check looks at included. Pure.
Result<json::Value> parse_villa_model(std::string_view text);

// The project's own drawing, else (for a scenario) its base project's with
// `inherited` set, else none.
Result<std::optional<VillaModelRecord>> load_villa_model(sql::Connection& db,
                                                         std::int64_t project_id);

// Checks and stores the drawing of a live project (replacing the one
// stored), writes its audit row and answers the stored record.
Result<VillaModelRecord> store_villa_model(sql::Connection& db, std::int64_t project_id,
                                           std::string_view name, std::string_view text,
                                           std::optional<std::int64_t> user_id);

// Removes the project's own drawing (none stored is no error) and writes
// its audit row.
Status remove_villa_model(sql::Connection& db, std::int64_t project_id,
                          std::optional<std::int64_t> user_id);

// How a number of a rejected rectangle is written: shortest exact digits,
// ".0" on whole values, exponent form at 1e16 and above or below 1e-4.
std::string drawing_number(double value);

}  // namespace orvel
