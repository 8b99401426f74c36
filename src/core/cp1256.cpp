/*
 * Converts between Windows-1256 bytes and UTF-8 through one table, kHigh, for the upper 128 bytes;
 * the lower 128 are ASCII and map to themselves. Decoding indexes the table directly, while
 * encoding searches a copy sorted by code point. That copy is built from kHigh at compile time, so
 * the two directions cannot drift apart.
 */
#include "core/cp1256.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode.h"

namespace orvel {

namespace {

// The code points of bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0679, 0x2039,
    0x0152, 0x0686, 0x0698, 0x0688, 0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA, 0x00A0, 0x060C, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x061B, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x061F, 0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633,
    0x0634, 0x0635, 0x0636, 0x00D7, 0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x0649, 0x064A, 0x00EE, 0x00EF, 0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
};

// (code point, byte) pairs sorted by code point, for encoding.
constexpr auto kByCodePoint = [] {
  std::array<std::pair<char16_t, unsigned char>, 128> out{};
  // The byte travels with its code point, so it survives the sort: entry 0x47 holds U+0627 and
  // becomes the pair (0x0627, 0xC7).
  for (std::size_t i = 0; i < 128; ++i) out[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
  std::ranges::sort(out);
  return out;
}();

}  // namespace

char32_t cp1256_to_code_point(unsigned char byte) {
  return byte < 0x80 ? byte : kHigh[byte - 0x80];
}

std::string decode_cp1256(std::string_view bytes) {
  std::string out;
  // Two bytes suffice for the Arabic letters; a character such as U+20AC takes three, and the
  // string then grows.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_char(out, cp1256_to_code_point(static_cast<unsigned char>(c)));
  return out;
}

std::optional<unsigned char> cp1256_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  // The table holds 16-bit values, so anything larger is absent, and the cast below loses nothing.
  if (cp > 0xFFFF) return std::nullopt;
  auto it = std::ranges::lower_bound(kByCodePoint, static_cast<char16_t>(cp), {},
                                     &std::pair<char16_t, unsigned char>::first);
  // lower_bound gives the first entry not below cp, which may be a different character, so
  // equality must still be checked.
  if (it == kByCodePoint.end() || it->first != cp) return std::nullopt;
  return it->second;
}

std::string encode_cp1256(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, a byte such as 0xD9 would be negative and pass the ASCII test below
    // without this cast.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Nothing else in this branch advances i; the loop relies on next_char moving it past the
    // character.
    const char32_t cp = next_char(text, i);
    if (std::optional<unsigned char> b = cp1256_byte(cp)) {
      out += static_cast<char>(*b);
    } else {
      out += "&#";
      out += std::to_string(static_cast<std::uint32_t>(cp));
      out += ';';
    }
  }
  return out;
}

}  // namespace orvel
