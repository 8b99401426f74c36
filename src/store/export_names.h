// Project data made safe for the files the exports write: as part of a
// suggested file name, the nine characters that file names of the office's
// computers forbid (\ / : * ? " < > |) are replaced, and nothing else changes
// (control characters, dots and Arabic letters pass through); inside XML, the
// two non-characters no XML may hold are found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

// Each forbidden character becomes "_"; white space at the ends stays (the
// callers trim before adding their own suffix).
std::string safe_export_file_name(std::string_view text);

// Each forbidden character becomes a space, then White_Space characters are
// trimmed from both ends.
std::string clean_file_name_part(std::string_view text);

// The name of an export file: TEXT (a project code) made safe with
// safe_export_file_name and trimmed, then the export's own ENDING
// ("_MSProject.xml", ".xlsx"). Where the two together are longer than a file
// name takes, TEXT is cut by bytes at a character boundary (fit_file_name),
// so that whatever code a project has, its exports can be written.
std::string export_file_name(std::string_view text, std::string_view ending);

// The length in bytes of U+FFFE or U+FFFF starting at `at`, else 0: XML
// allows neither, so every XML the program writes leaves them out.
std::size_t xml_nonchar_length(std::string_view text, std::size_t at);

}  // namespace orvel
