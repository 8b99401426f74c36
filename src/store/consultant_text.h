// What every reader of a consultant's programme shares: turning a file's
// bytes into text, reading the many ways a date is written, and reading a
// plain decimal number. Pure functions; none of them fails or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// The most activities one imported programme may hold: a bound on what a
// small file can make the program allocate.
inline constexpr std::size_t kMaxConsultantActivities = 100'000;

// The bytes as UTF-8 text. A leading UTF-8 byte-order mark is dropped; valid
// UTF-8 is taken as it is; otherwise the bytes are UTF-16 (little-endian
// after FF FE, big-endian after FE FF), UTF-8 after a further EF BB BF, or
// Windows-1256, with every malformed sequence read as U+FFFD.
std::string decode_file_text(std::string_view bytes);

// The same text without a copy when the bytes (after a UTF-8 mark) already
// are UTF-8: a view into `bytes`, or into `storage` where they had to be
// decoded. For readers of large files.
std::string_view file_text_view(std::string_view bytes, std::string& storage);

// The day number of a date text: "2024-03-05", "05/03/2024", "5.3.24",
// "5-Mar-24", "2024-03-05T08:00:00" and the like. Only the part before the
// first white space or capital T counts; three parts split at "-", "/" or
// "."; a first part of four bytes is the year, else day first, with a month
// name or number second; two-digit years are 20xx. Years 1950 to 2199, months
// 1 to 12 and days 1 to 31 (day 31 in every month, running on into the next).
std::optional<std::int64_t> parse_date_text(std::string_view text);

// Days from 1899-12-30 in the proleptic Gregorian calendar for a month 1 to
// 12; a day past the end of its month runs on into the next month.
std::int64_t day_number_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day);

// A decimal number written plainly: an optional sign, digits with an optional
// point and exponent, nothing around it. None for anything else.
std::optional<double> read_decimal(std::string_view text);

}  // namespace orvel
