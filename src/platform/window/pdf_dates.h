// The dates a PDF printed from the page carries: when it was made and last
// changed, in the office's time zone (the process's TZ). The web view's PDF
// writer stamps them with an offset that is no time zone at all ("-122'40'"),
// which readers turn into a print half a day off, or into UTC.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::platform {

// WHEN as a PDF date in the process's time zone: "D:20261217050639+03'00'",
// or with "Z" where the zone is UTC itself.
std::string pdf_date(std::time_t when);

// The PDF PDF with the /CreationDate and /ModDate of its document
// information set to pdf_date(WHEN), the cross-reference table and startxref
// moved to match. Nothing when it has no such date, or no cross-reference
// table of the classic kind (a stream of them) whose offsets it could move.
std::optional<std::string> restamped_pdf(std::string_view pdf, std::time_t when);

// Rewrites the PDF file at PATH as restamped_pdf does (a new file renamed
// over it, so a failure leaves it as it was); a file that is no PDF, or one
// without those dates, is left as it is.
Status restamp_pdf_file(const std::filesystem::path& path, std::time_t when);

}  // namespace orvel::platform
