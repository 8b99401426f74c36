// Day numbers and time texts.
//
// Every date in the program is a day number: a signed 64-bit count of whole
// days from 1899-12-30 (day 0). Day 1 is 1899-12-31, a Sunday. Dates are
// proleptic Gregorian for every day number, negative ones included; every
// int64 day number has a date, so the conversions below cover the full range.
//
// Nothing here reads the process locale: numbers are written and read with
// to_chars/from_chars. Local time follows TZ (as SQLite's 'localtime' does).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

// A proleptic Gregorian calendar date. Year 0 is 1 BC; negative years go on.
struct Ymd {
  std::int64_t year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31

  friend bool operator==(const Ymd&, const Ymd&) = default;
};

// Day number of 1970-01-01, the start of Unix time.
inline constexpr std::int64_t kUnixEpochDay = 25569;

// The date of a day number. Total: defined for every int64 value.
Ymd ymd_from_day(std::int64_t day);

// The day number of a valid date. Fails with "invalid date: ..." when the
// month is not 1..12 or the day does not exist in that month, and with
// "date out of range: ..." when the day number would not fit in 64 bits.
// A caller wanting days past month end to run on into the next month can
// use day_from_ymd(y, m, 1) plus (d - 1).
Result<std::int64_t> day_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day);

// Days in the given month (month 1..12), leap years counted.
int days_in_month(std::int64_t year, int month);

// 0 = Sunday ... 6 = Saturday: ((day - 1) mod 7), taken non-negative.
int weekday(std::int64_t day);

// "YYYY-MM-DD": year zero-padded to at least four digits, a "-" before a
// negative year ("-0001-03-01"); month and day two digits each.
std::string format_day(std::int64_t day);

// Reads exactly the form format_day writes: an optional "-", at least four
// year digits, "-", two month digits, "-", two day digits, nothing else, and
// a date that exists. Fails with "invalid date text: <text>" otherwise.
Result<std::int64_t> parse_day(std::string_view text);

// --- Clock and time texts ("YYYY-MM-DD HH:MM:SS", as SQLite's datetime()) ---

// Seconds since 1970-01-01 00:00:00 UTC, from the system clock.
std::int64_t now_unix_seconds();

// The day number of a moment seen at a fixed offset east of UTC
// (offset 0: the UTC date).
std::int64_t day_from_unix_seconds(std::int64_t unix_seconds, std::int64_t offset_seconds = 0);

// "YYYY-MM-DD HH:MM:SS" of a moment seen at a fixed offset east of UTC.
std::string offset_time_text(std::int64_t unix_seconds, std::int64_t offset_seconds);

// "YYYY-MM-DD HH:MM:SS" of a moment in UTC (as datetime('now')).
std::string utc_time_text(std::int64_t unix_seconds);

// "YYYY-MM-DD HH:MM:SS" of a moment in local time per TZ (as
// datetime('now','localtime')). A moment the C library cannot convert is
// written in UTC.
std::string local_time_text(std::int64_t unix_seconds);

// The current moment as utc_time_text / local_time_text.
std::string now_utc_text();
std::string now_local_text();

// Today's day number in local time per TZ.
std::int64_t today_local_day();

}  // namespace orvel
