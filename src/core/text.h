// Small text utilities: shortening, filtering and encoding.
//
// Texts are UTF-8 and a character is a Unicode scalar value: a limit n counts
// characters, and a character of several bytes is taken or dropped whole.
// Every function returns a new text, leaves its input unchanged and cannot
// fail. Ill-formed UTF-8 decodes as U+FFFD per ill-formed subsequence (see
// core/unicode.h); where such a character is kept it is written as U+FFFD, so
// the character-based functions always return well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel {

// The characters that may not appear in a file name: / \ : * ? " < > |
inline constexpr std::string_view kFileNameForbidden = "/\\:*?\"<>|";

// Whether the text holds a control character (U+0000..U+001F,
// U+007F..U+009F): a line break, a tab, a NUL.
bool has_control_char(std::string_view text);

// The first n characters of the text (all of it when it is shorter).
std::string take_chars(std::string_view text, std::size_t n);

// Each byte as two lower-case hexadecimal digits, no separator: {0,10,255} -> "000aff".
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The bytes of a hexadecimal text, digits of either case, two per byte; none
// when the length is odd or any character is not a hexadecimal digit (white
// space included: nothing is trimmed).
std::optional<std::string> hex_decode(std::string_view hex);

// The text without the characters of `forbidden` and without control
// characters (U+0000..U+001F, U+007F..U+009F), cut after n kept characters.
// Nothing else is replaced or trimmed.
std::string sanitize_file_name(std::string_view text, std::string_view forbidden, std::size_t n);

// Only "-", A-Z, a-z and 0-9 (letters and digits of other scripts are
// dropped), cut after n kept characters.
std::string keep_alnum_dash(std::string_view text, std::size_t n);

// Only the ASCII digits 0-9 (Arabic-Indic digits are dropped).
std::string keep_digits(std::string_view text);

// Each byte that is A-Z, a-z, 0-9, "-", ".", "_" or "~" as it is, every other
// byte as "%" and two upper-case hexadecimal digits (a space is "%20").
std::string percent_encode(std::string_view text);

}  // namespace orvel
