// Display names of the company WBS codes for one villa model: the names of
// the export template's WBS rows with the basement word put in.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"

namespace orvel {

// The two fields of an export-template WBS row that naming needs.
struct WbsNameRow {
  std::string name;  // may hold the marker "{BF}"
  std::string code;
};

// "القبو" for a half basement, "السرداب" for every other kind.
std::string_view basement_word(BasementKind basement);

// Puts the basement word in place of every "{BF}" of an activity's name or
// floor as every read-out shows it; stored rows keep the marker.
void put_basement_word(std::string& text, BasementKind basement);

// The same replacement inside SQL, for a read-out that takes names straight
// from the database: `column` with "{BF}" replaced by the word of the
// basement kind held in `basement_column`.
std::string basement_word_sql(std::string_view column, std::string_view basement_column);

// The name shown for the export-template WBS row at `position` (from 0):
// "{BF}" becomes the basement word, except rows 3, 4 and 7, whose names
// depend on the basement and are fixed.
std::string wbs_display_name(std::size_t position, std::string_view name, BasementKind basement);

// Code -> display name. "{BF}" becomes the basement word, except rows 3, 4
// and 7 of the list, whose names depend on the basement and are fixed. A code
// that occurs twice keeps the later row's name.
std::map<std::string, std::string> wbs_rows_with_basement_word(const std::vector<WbsNameRow>& rows,
                                                               BasementKind basement);

// The name map from the export template stored in the settings
// ("xer_template_v1"); an empty map when the setting is missing, the JSON
// reader's text when it does not hold an export template.
Result<std::map<std::string, std::string>> template_wbs_rows(sql::Connection& db,
                                                             BasementKind basement);

}  // namespace orvel
