// The consultant's programme from a plain Excel sheet, and the choice of
// reader by the file's name.
//
// A sheet has no fixed layout: the header row is the first of the first 20
// rows whose cells name the activity, its start and its finish (in English
// or Arabic); every row below it with a name and two dates is an activity.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/types/consultant.h"
#include "store/xlsx_read.h"

namespace orvel {

// The entry of every import: ".xer" and ".xml" go to the readers of
// consultant_readers.h, ".xlsx" and ".xlsm" to read_consultant_xlsx (endings
// compared in lower case); any other name fails with
// "الملف لازم يبقى XER أو XML أو XLSX".
Result<ConsultantSchedule> read_consultant_file(std::string_view bytes, std::string_view file_name);

// One ConsultantSchedule with source "xlsx" from the first sheet.
Result<ConsultantSchedule> read_consultant_xlsx(std::string_view bytes, std::string_view file_name);

// The first cell from the left whose lower-cased text contains one of the
// keywords and none of the exclusion words.
std::optional<std::size_t> find_header_column(const xlsx::Row& row,
                                              std::span<const std::string_view> keywords,
                                              std::span<const std::string_view> excluded);

// A text cell trimmed; an integer in decimal; a float in the shortest plain
// decimal form that reads back the same (1.0 gives "1"); otherwise empty.
std::string cell_text(const xlsx::Cell& cell);

}  // namespace orvel
