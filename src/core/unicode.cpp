/*
 * Decodes, checks, classifies and lower-cases UTF-8 with ICU's macros and character properties.
 * next_char and append_char are the base: the walks that trim, count, repair or escape text read
 * through the first, and those that build a text write through the second. An ill-formed part
 * therefore counts as the same single U+FFFD in each of them. to_lower hands whole pieces to ICU
 * instead, after repairing the text.
 */
#include "core/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace orvel {

char32_t next_char(std::string_view text, std::size_t& pos) {
  // At the end pos does not move, so a caller's loop has to test pos against the size itself;
  // waiting for pos to pass the end would never finish.
  if (pos >= text.size()) return kReplacementChar;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c = 0;
  // The macro moves pos past one character or one ill-formed part, at least one byte, which is
  // what ends the callers' loops.
  U8_NEXT_OR_FFFD(s, pos, length, c);
  return static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the output
  // well-formed whatever is passed in.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+0627 gives 0xC0 | 0x18 = D8 and 0x80 | 0x27 = A7.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // U+1F600 gives F0 9F 98 80: the top three bits are 0, then come 0x1F, 0x18 and 0, each with
    // 0x80 added.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  for (std::size_t pos = 0; pos < length;) {
    UChar32 c = 0;
    // Unlike the macro in next_char, this one gives a negative value for an ill-formed part, so a
    // real U+FFFD in the text still counts as valid.
    U8_NEXT(s, pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Repair can lengthen the text, as one bad byte becomes three; the spare room covers a few of
  // these and the string grows beyond that.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) append_char(out, next_char(text, pos));
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Decided by general category, so Arabic-Indic digits, Roman numeral signs and fractions such as
// U+00BD count as well as 0 to 9.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
  // One forward walk: decoding backwards could split ill-formed input
  // differently from every other function here.
  std::size_t begin = text.size(), end = 0;
  // begin keeps the start of the first character that is not white space, end the end of the last.
  // " a b " gives 1 and 4, so "a b"; if all is white space, begin stays at the size and end at 0,
  // and the result is empty.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (!is_white_space(next_char(text, pos))) {
      begin = std::min(begin, at);
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Wider than trim: zero-width and control characters also count as blank, and so does U+2800, the
// empty Braille pattern, which has none of these properties. An empty text is blank; an ill-formed
// one is not, since U+FFFD is visible.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<UChar32>(next_char(text, pos));
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) &&
        !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
        u_charType(c) != U_CONTROL_CHAR && c != 0x2800)
      return false;
  }
  return true;
}

std::string escape_direction_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    const auto u = static_cast<UChar32>(c);
    if (u_charType(u) == U_CONTROL_CHAR || u_hasBinaryProperty(u, UCHAR_BIDI_CONTROL)) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u";
      // Four digits are enough, as control and direction characters all lie below U+10000. U+202E
      // gives 2, 0, 2, E from the shifts 12, 8, 4 and 0.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else {
      append_char(out, c);
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  // Declared outside the branch because text may be pointed at it and is read until the end of the
  // function.
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = to_valid_utf8(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU takes 32-bit lengths: a longer text goes in pieces cut before a lead byte.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  while (!text.empty()) {
    // In well-formed text the step back passes at most three trail bytes, so len stays above zero
    // and each round makes progress.
    std::size_t len = std::min(text.size(), kMaxPiece);
    while (len < text.size() && U8_IS_TRAIL(static_cast<std::uint8_t>(text[len]))) --len;
    UErrorCode error = U_ZERO_ERROR;
    // The empty locale is ICU's root locale, so "I" becomes "i" whatever the system's language.
    // The sink appends to out, which joins the pieces in order.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(len)), sink,
                              nullptr, error);
    // For well-formed input the only failure ICU reports is exhausted memory.
    if (U_FAILURE(error)) throw std::bad_alloc();
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace orvel
