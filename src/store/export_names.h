// Project data made safe as part of a suggested file name: the nine
// characters that file names of the office's computers forbid
// (\ / : * ? " < > |) are replaced. Nothing else changes: control characters,
// dots and Arabic letters pass through.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// Each forbidden character becomes "_"; white space at the ends stays (the
// callers trim before adding their own suffix).
std::string safe_export_file_name(std::string_view text);

// Each forbidden character becomes a space, then White_Space characters are
// trimmed from both ends.
std::string clean_file_name_part(std::string_view text);

}  // namespace orvel
