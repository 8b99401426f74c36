#include "core/days.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>

namespace orvel {
namespace {

// Intermediate values are 128-bit so that every int64 day number (and every
// year whose first day is such a day number) converts without overflow.
using Wide = __int128;

// Days from 0000-03-01 to 1899-12-30. Counting from a 1 March puts the leap
// day at the end of the counted year, which keeps the month arithmetic simple.
constexpr Wide kMarchZeroToDayZero = 693899;
constexpr Wide kDaysPer400Years = 146097;
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr Wide floor_div(Wide a, Wide b) { return (a >= 0 ? a : a - (b - 1)) / b; }

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Appends value zero-padded to at least `width` digits (value >= 0).
void append_padded(std::string& out, std::int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // cannot fail: the buffer holds any int64
  for (int n = static_cast<int>(end - buf); n < width; ++n) out.push_back('0');
  out.append(buf, end);
}

void append_date(std::string& out, const Ymd& d) {
  std::int64_t year = d.year;
  if (year < 0) {
    out.push_back('-');
    year = -year;  // |year| stays far below 2^63 for any int64 day number
  }
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, d.month, 2);
  out.push_back('-');
  append_padded(out, d.day, 2);
}

// Reads `digits` as a non-negative decimal number made of ASCII digits only.
bool read_digits(std::string_view digits, std::int64_t& value) {
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

}  // namespace

Ymd ymd_from_day(std::int64_t day) {
  const Wide z = Wide{day} + kMarchZeroToDayZero;
  const Wide era = floor_div(z, kDaysPer400Years);
  const Wide doe = z - era * kDaysPer400Years;                             // [0, 146096]
  const Wide yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const Wide mp = (5 * doy + 2) / 153;                                     // [0, 11], 0 = March
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const Wide y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Ymd{static_cast<std::int64_t>(y), m, d};
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

Result<std::int64_t> day_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day) {
  auto describe = [&] {
    return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
  };
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<int>(month)))
    return fail("invalid date: " + describe());
  const Wide y = Wide{year} - (month <= 2 ? 1 : 0);
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;                          // [0, 399]
  const Wide mp = (month + 9) % 12;                        // [0, 11], 0 = March
  const Wide doy = (153 * mp + 2) / 5 + day - 1;           // [0, 365]
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  const Wide result = era * kDaysPer400Years + doe - kMarchZeroToDayZero;
  if (result < std::numeric_limits<std::int64_t>::min() ||
      result > std::numeric_limits<std::int64_t>::max())
    return fail("date out of range: " + describe());
  return static_cast<std::int64_t>(result);
}

int weekday(std::int64_t day) {
  // day % 7 lies in [-6, 6]; adding 13 (6 for the "- 1", plus 7) keeps it
  // positive without computing day - 1, which would overflow at INT64_MIN.
  return static_cast<int>((day % 7 + 13) % 7);
}

std::string format_day(std::int64_t day) {
  std::string out;
  append_date(out, ymd_from_day(day));
  return out;
}

Result<std::int64_t> parse_day(std::string_view text) {
  auto bad = [&] { return fail("invalid date text: " + std::string(text)); };
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  // Year digits run up to the "-" that stands 6 characters before the end.
  if (rest.size() < 10) return bad();
  const std::size_t year_len = rest.size() - 6;
  if (rest[year_len] != '-' || rest[year_len + 3] != '-') return bad();
  std::int64_t year = 0, month = 0, day = 0;
  if (!read_digits(rest.substr(0, year_len), year) ||
      !read_digits(rest.substr(year_len + 1, 2), month) ||
      !read_digits(rest.substr(year_len + 4, 2), day))
    return bad();
  auto result = day_from_ymd(negative ? -year : year, month, day);
  if (!result) return bad();
  return result;
}

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

namespace {

// Splits a moment at a fixed offset into its day number and second of day.
void split_moment(std::int64_t unix_seconds, std::int64_t offset_seconds, std::int64_t& day,
                  std::int64_t& second_of_day) {
  const Wide t = Wide{unix_seconds} + offset_seconds;
  const Wide q = floor_div(t, kSecondsPerDay);
  day = static_cast<std::int64_t>(q + kUnixEpochDay);
  second_of_day = static_cast<std::int64_t>(t - q * kSecondsPerDay);
}

}  // namespace

std::int64_t day_from_unix_seconds(std::int64_t unix_seconds, std::int64_t offset_seconds) {
  std::int64_t day = 0, second_of_day = 0;
  split_moment(unix_seconds, offset_seconds, day, second_of_day);
  return day;
}

std::string offset_time_text(std::int64_t unix_seconds, std::int64_t offset_seconds) {
  std::int64_t day = 0, sod = 0;
  split_moment(unix_seconds, offset_seconds, day, sod);
  std::string out;
  out.reserve(19);
  append_date(out, ymd_from_day(day));
  out.push_back(' ');
  append_padded(out, sod / 3600, 2);
  out.push_back(':');
  append_padded(out, sod / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, sod % 60, 2);
  return out;
}

std::string utc_time_text(std::int64_t unix_seconds) { return offset_time_text(unix_seconds, 0); }

namespace {

// The local offset east of UTC at that moment per TZ, or 0 when the C
// library cannot convert the moment.
std::int64_t local_offset(std::int64_t unix_seconds) {
  ::tzset();  // follow a TZ changed since the last call
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::string local_time_text(std::int64_t unix_seconds) {
  return offset_time_text(unix_seconds, local_offset(unix_seconds));
}

std::string now_utc_text() { return utc_time_text(now_unix_seconds()); }

std::string now_local_text() { return local_time_text(now_unix_seconds()); }

std::int64_t today_local_day() {
  const std::int64_t now = now_unix_seconds();
  return day_from_unix_seconds(now, local_offset(now));
}

}  // namespace orvel
