/*
 * Answers questions about what a phone sent, working only from the arguments, so the functions
 * keep no state and can be called in any order. The query and the header value are walked item by
 * item, by cutting the front off a view. Neither walk can fail: bad text falls back to the clock's
 * day or to no compression. A photo entry instead gets a refusal text, after cheap checks on its
 * length have come before the decoding.
 */
#include "app/mobile/site_input.h"

#include <charconv>

#include "core/base64.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel::mobile {

namespace {

constexpr std::size_t kPhotoMin = 100;

bool is_gzip(std::string_view name) {
  constexpr std::string_view kGzip = "gzip";
  if (name.size() != kGzip.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != kGzip[i]) return false;
  }
  return true;
}

}  // namespace

Day site_day(std::string_view query, std::int64_t unix_seconds) {
  constexpr std::string_view kKey = "today=";
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(kKey)) {
      std::string_view value = pair.substr(kKey.size());
      bool negative = false;
      // The sign is taken off by hand because from_chars reads no minus into an unsigned type; a
      // second sign, as in "+-5", then fails the digit test.
      if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        negative = value[0] == '-';
        value.remove_prefix(1);
      }
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
      const bool digits =
          !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
      // The negative side reaches one further: -9223372036854775808 has magnitude INT64_MAX + 1,
      // and 0 - magnitude is done unsigned so that it cannot overflow.
      constexpr std::uint64_t kMax = std::uint64_t(INT64_MAX);
      if (digits && ec == std::errc() && end == value.data() + value.size() &&
          magnitude <= kMax + (negative ? 1 : 0))
        return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (unix_seconds < 0) return 25569;
  // At 21:30 UTC the day is 77400 seconds old; 10800 more makes 88200, past 86400, so the result
  // is one day higher.
  return (unix_seconds + 10800) / 86400 + 25569;
}

bool accepts_gzip(std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    // Moved on before the item is judged, so that "continue" below cannot meet the same item
    // again.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!is_gzip(name)) continue;
    if (semi == std::string_view::npos) return true;
    // "q=0" (with any zeros after the point) refuses it.
    std::string_view params = item.substr(semi + 1);
    const std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view qv = params.substr(q + 2);
    // True when something other than zeros, points and spaces comes before the value ends: "0.5"
    // gives 2 < npos, "0.000" gives npos < npos and "0;x" gives 1 < 1.
    return qv.find_first_not_of("0. ") < qv.find_first_of(";,");
  }
  return false;
}

std::string safe_photo_stem(std::string_view uid) { return keep_alnum_dash(uid, 64); }

std::expected<std::string, std::string_view> photo_bytes(std::string_view entry) {
  if (const std::size_t comma = entry.find(','); comma != std::string_view::npos)
    entry.remove_prefix(comma + 1);
  // A photo is hundreds of kilobytes of base64: when both ends are visible
  // ASCII there is no white space to trim, and the walk over every
  // character is skipped.
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (entry.empty() || !visible(entry.front()) || !visible(entry.back())) entry = trim(entry);
  // Judged by its length before a byte is decoded.
  if (base64_decoded_size(entry) > kPhotoMax) return std::unexpected(kPhotoTooBig);
  std::optional<std::string> bytes = base64_decode(entry);
  if (!bytes) return std::unexpected(kPhotoUnreadable);
  if (bytes->size() > kPhotoMax) return std::unexpected(kPhotoTooBig);
  // The size test must come first, as it makes both reads valid. Without the casts, a signed char
  // holding 0xFF would compare as -1.
  if (bytes->size() < kPhotoMin || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xD8)
    return std::unexpected(kPhotoNotJpeg);
  return std::move(*bytes);
}

}  // namespace orvel::mobile
