/*
 * Filters and encoders over UTF-8 text, in two styles. Functions that count or judge characters
 * step through the input with next_char, which moves the position itself, and write what they keep
 * with append_char, so an ill-formed part comes out as U+FFFD. The hexadecimal and percent
 * encoders and the ASCII filters work on single bytes and never decode. No state is kept between
 * calls.
 */
#include "core/text.h"

#include "core/unicode.h"

namespace orvel {
namespace {

bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }

bool is_ascii_alnum(unsigned char b) {
  return is_ascii_digit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The set is decoded like the text, so a forbidden letter of several bytes matches only as a
// whole, never by one of its bytes.
bool contains_char(std::string_view set, char32_t c) {
  for (std::size_t pos = 0; pos < set.size();)
    if (next_char(set, pos) == c) return true;
  return false;
}

}  // namespace

bool has_control_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_control(next_char(text, pos))) return true;
  return false;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken)
    append_char(out, next_char(text, pos));
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hex_lower(std::string_view bytes) {
  static constexpr const char* kLowerHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The byte has to be unsigned: as a negative char, 0xAB would index before the table. Here it
  // gives indexes 10 and 11, "ab".
  for (unsigned char b : bytes) {
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0x0F]);
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]);
    int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Both digits are 0 to 15 by now, so the pair fits one byte: "Ab" gives 10 << 4 | 11 = 171.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string sanitize_file_name(std::string_view text, std::string_view forbidden, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  // next_char advances pos before the character is judged, so skipping one cannot stall the loop.
  for (std::size_t pos = 0; kept < n && pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (is_control(c) || contains_char(forbidden, c)) continue;
    append_char(out, c);
    ++kept;
  }
  return out;
}

// The two filters below keep ASCII only. An ASCII byte in UTF-8 is always a
// whole character (even in ill-formed input, where it ends the ill-formed
// part), so a byte walk keeps exactly the characters a character walk would.
std::string keep_alnum_dash(std::string_view text, std::size_t n) {
  std::string out;
  for (unsigned char b : text) {
    // Each kept character is one byte, so the size of out is also the count of characters. Testing
    // before the push makes n = 0 give an empty text.
    if (out.size() >= n) break;
    if (b == '-' || is_ascii_alnum(b)) out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string keep_digits(std::string_view text) {
  std::string out;
  for (unsigned char b : text)
    if (is_ascii_digit(b)) out.push_back(static_cast<char>(b));
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr const char* kUpperHex = "0123456789ABCDEF";
  std::string out;
  // A lower bound only: an encoded byte takes three, and the string grows as needed.
  out.reserve(text.size());
  for (unsigned char b : text) {
    if (is_ascii_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace orvel
