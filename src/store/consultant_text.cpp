#include "store/consultant_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/cp1256.h"
#include "core/days.h"
#include "core/unicode.h"

namespace orvel {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// UTF-16 code units, two bytes each; a lone surrogate and an odd last byte
// each read as U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t i) -> char32_t {
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t next = unit(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          append_char(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
      }
      append_char(out, kReplacementChar);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_char(out, kReplacementChar);
    } else {
      append_char(out, u);
    }
  }
  if (i < bytes.size()) append_char(out, kReplacementChar);
  return out;
}

// A decimal whole number with an optional sign and nothing else.
std::optional<std::int64_t> read_whole(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

// The month whose short name begins the part, compared in lower case. Only
// the first three bytes matter, and no non-ASCII character lower-cases to
// any letter of the twelve names, so ASCII lowering is enough.
std::optional<std::int64_t> month_from_name(std::string_view part) {
  if (part.size() < 3) return std::nullopt;
  char head[3];
  for (int i = 0; i < 3; ++i) {
    char c = part[static_cast<std::size_t>(i)];
    head[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (std::size_t m = 0; m < kMonthNames.size(); ++m)
    if (std::string_view(head, 3) == kMonthNames[m]) return static_cast<std::int64_t>(m + 1);
  return std::nullopt;
}

}  // namespace

std::string_view file_text_view(std::string_view bytes, std::string& storage) {
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  if (is_valid_utf8(bytes)) return bytes;
  if (bytes.starts_with("\xFF\xFE"))
    storage = decode_utf16(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF"))
    storage = decode_utf16(bytes.substr(2), true);
  else if (bytes.starts_with(kUtf8Mark))
    storage = to_valid_utf8(bytes.substr(kUtf8Mark.size()));
  else
    storage = decode_cp1256(bytes);
  return storage;
}

std::string decode_file_text(std::string_view bytes) {
  std::string storage;
  std::string_view text = file_text_view(bytes, storage);
  if (text.data() == storage.data()) return storage;
  return std::string(text);
}

std::int64_t day_number_from_ymd(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The first of the month always exists; the day counts on from there.
  return day_from_ymd(year, month, 1).value_or(0) + (day - 1);
}

std::optional<std::int64_t> parse_date_text(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;

  // The date part ends at the first white space or capital T.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII: no need to ask the Unicode tables
      if (byte == 'T' || byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) break;
      end = ++pos;
      continue;
    }
    char32_t c = next_char(text, pos);
    if (is_white_space(c)) break;
    end = pos;
  }
  text = text.substr(0, end);

  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '/' || text[i] == '.') {
      if (count == 3) return std::nullopt;
      parts[count++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 3) return std::nullopt;

  std::optional<std::int64_t> year, month, day;
  bool year_first = parts[0].size() == 4;
  if (year_first) {
    year = read_whole(parts[0]);
    month = read_whole(parts[1]);
    day = read_whole(parts[2]);
  } else {
    month = month_from_name(parts[1]);
    if (!month) month = read_whole(parts[1]);
    day = read_whole(parts[0]);
    year = read_whole(parts[2]);
  }
  if (!year || !month || !day) return std::nullopt;
  if (!year_first && *year < 100) *year += 2000;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < 1950 || *year > 2199)
    return std::nullopt;
  return day_number_from_ymd(*year, *month, *day);
}

std::optional<double> read_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value too large or too small for a double still reads, as infinity or zero.
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    bool negative = s[0] == '-';
    std::size_t e = s.find_first_of("eE");
    std::string_view whole =
        s.substr(negative ? 1 : 0, std::min(s.find('.'), e) - (negative ? 1 : 0));
    bool tiny = e != std::string_view::npos
                    ? s.substr(e + 1).starts_with('-')
                    : whole.find_first_not_of('0') == std::string_view::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace orvel
