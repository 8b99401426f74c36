// The texts both XER writers share: the project facts they are handed, the
// cleaning of free texts, date texts, the header lines (file header, PROJECT
// and CALENDAR rows) and, at the very end, the file's bytes.
//
// An XER file is tab-separated lines: "ERMHDR", then per table a "%T" line,
// a "%F" line of column names and one "%R" line per row, and last "%E".
// Every free text that goes into a field is made one field: tabs, line breaks
// and the other control characters below U+0020 become spaces, so that no
// name can split a row or add rows of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model.h"
#include "store/xer_template.h"

namespace orvel {

// The project facts a writer is handed.
struct XerExportInfo {
  std::string code;
  std::string name;
  std::string p6_version;
  Day today = 0;
  Day start = 0;
  std::optional<Day> target_date;
  std::optional<Day> footing_constraint;
  std::vector<Day> holiday_days;  // as holiday_days() lists them, not sorted
  bool saturday_works = false;    // the weekend is Friday alone
};

// Every occurrence of `from` replaced by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The fields of a line, split at every tab, and joined again.
std::vector<std::string> split_tabs(const std::string& line);
std::string join_tabs(const std::vector<std::string>& fields);

// Control characters below U+0020 (tab, CR and LF among them) become spaces.
std::string xer_field(std::string_view text);

// The first `limit` characters, control characters as spaces, double quotes
// removed (after the cut, so the result may be shorter).
std::string clean_xer_text(std::string_view text, std::size_t limit);

// "YYYY-MM-DD 08:00"; the finish time is "16:00" on Wednesday and Thursday,
// else "17:00"; the midnight text "00:00".
std::string xer_start_time(Day day);
std::string xer_finish_time(Day day);
std::string xer_midnight_time(Day day);

// The header lines: one per line of the template's `header`, lines 0, 29 and
// 32 replaced by the file header, the PROJECT row and the CALENDAR row.
std::vector<std::string> xer_header_lines(const XerTemplate& tpl, const XerExportInfo& info);

// Typographic characters made plain: dashes and the minus sign "-",
// no-break spaces " ", angle and curly quotes "'", the ellipsis "...";
// direction marks, embeddings and isolates removed.
std::string normalize_xer_chars(std::string_view text);

// The lines joined and ended by CR LF, normalised, as UTF-8 (no byte-order
// mark) or as Windows-1256 with "&#N;" for characters it lacks.
std::string encode_xer_text(const std::vector<std::string>& lines, bool utf8);

}  // namespace orvel
