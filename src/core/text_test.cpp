/*
 * Tables of inputs and expected outputs for the text helpers, each walked by a loop that prints
 * the failing input. Beside plain cases they hold ill-formed and truncated UTF-8, embedded NULs,
 * Arabic letters and limits of zero or far beyond the text. The hexadecimal tests run over all 256
 * byte values, and decoding is checked by encoding the result again.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace orvel {
namespace {

// U+FFFD in UTF-8. It is a macro and not a constant so that it joins the string literals beside it
// in the tables.
#define REPL "\xEF\xBF\xBD"

TEST(Text, TakeChars) {
  struct Case {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 99, "abc"},
      {"مرحبا بكم", 3, "مرح"},  // three letters, six bytes
      {"a😀b", 2, "a😀"},       // a four-byte character is taken whole
      {"a😀b", 1, "a"},
      {"x\xFF"
       "yz",
       3, "x" REPL "y"},               // an ill-formed byte counts as one character
      {"\xED\xA0\x80", 2, REPL REPL},  // encoded surrogate: one per byte
      {"ab\xE2\x82", 9, "ab" REPL},    // truncated at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(take_chars(c.input, c.n), c.expected) << c.input << " " << c.n;
  EXPECT_EQ(take_chars("مرحبا بكم", 3).size(), 6u);
  // The largest possible limit: the walk has to stop at the end of the text, and memory must not
  // be reserved by n, which would throw here.
  EXPECT_EQ(take_chars(std::string(1000, 'x'), std::size_t(-1)).size(), 1000u);
}

TEST(Text, HexLower) {
  const std::array<std::uint8_t, 3> bytes = {0, 10, 255};
  EXPECT_EQ(hex_lower(bytes), "000aff");
  // An empty vector or view may carry a null pointer; with length 0 nothing is read through it.
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_lower(std::string_view()), "");
  // 0x80 and 0xab are negative where char is signed, so this row fails if the bytes are not taken
  // as unsigned.
  EXPECT_EQ(hex_lower(std::string("\x01\x7f\x80\xab", 4)), "017f80ab");
  EXPECT_EQ(hex_lower("ا"), "d8a7");
  // Every byte value once, in order. Byte i has its digits at 2 * i, so offset 504 below starts at
  // byte 252, which is "fc".
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string hex = hex_lower(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Text, HexDecodeIsStrict) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string hex = hex_lower(all);
  auto back = hex_decode(hex);
  ASSERT_TRUE(back);
  EXPECT_EQ(hex_lower(*back), hex);
  // The length is given because the expected text starts with a NUL; without it the string would
  // end there and be empty.
  EXPECT_EQ(hex_decode("00AbFf"), std::string("\x00\xab\xff", 3));
  // An empty text decodes to an empty string, which is a success and differs from no value.
  EXPECT_EQ(hex_decode(""), std::string());
  // "0", "abc", " 00" and "00 " already fail by their odd length. "0g", "g0", "+1" and "0x00" have
  // an even length and reach the digit check, with the bad character in either half of a pair.
  for (std::string_view bad : {"0", "abc", " 00", "00 ", "0g", "g0", "+1", "0x00", "Ù¡Ù¢"})
    EXPECT_FALSE(hex_decode(bad)) << bad;
}

TEST(Text, SanitizeFileName) {
  // The input is a std::string so that a row can hold a NUL and keep its full length.
  struct Case {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  // Some literals are split after "\xFF" because a hexadecimal escape takes in every hexadecimal
  // digit that follows: with the "b" attached it would be a single escape too large for a char.
  const Case cases[] = {
      {"", 120, ""},
      {"report.pdf", 120, "report.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j", 120, "abcdefghij"},
      {"تقرير الموقع.jpg", 120, "تقرير الموقع.jpg"},  // spaces, dots and Arabic letters stay
      {"a\tb\nc\rd", 120, "abcd"},
      {"x\xC2\x85y\xC2\x9Fz\x7F", 120, "xyz"},  // U+0085, U+009F, DEL
      {std::string("a\0b", 3), 120, "ab"},
      {"\xC2\xA0nb", 120, "\xC2\xA0nb"},  // U+00A0 is not a control character
      {"  ..  ", 120, "  ..  "},          // nothing is trimmed
      {"ab/cd", 3, "abc"},                // dropped characters do not count
      {"مرحبا", 2, "مر"},
      {"a\xFF"
       "b",
       120, "a" REPL "b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_file_name(c.input, kFileNameForbidden, c.n), c.expected) << c.input;

  // The limit counts letters kept, not characters read: 120 letters are taken while 119 slashes
  // between them are dropped, which makes 240 bytes.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "ب/";
  const std::string cut = sanitize_file_name(long_name, kFileNameForbidden, 120);
  EXPECT_EQ(count_chars(cut), 120u);
  EXPECT_EQ(cut.find('/'), std::string::npos);

  // A forbidden set may hold characters of any size.
  EXPECT_EQ(sanitize_file_name("aبcب", "ب", 120), "ac");
  // With an empty set only control characters are dropped, so the colon stays.
  EXPECT_EQ(sanitize_file_name("a:b", "", 120), "a:b");
}

TEST(Text, KeepAlnumDash) {
  struct Case {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  // The limit case "AbC-9" stops after three kept characters, before the dash. The ill-formed
  // bytes are dropped without taking "b" or "Z" with them, and no U+FFFD appears, since only ASCII
  // is kept.
  const Case cases[] = {
      {"", 64, ""},
      {"site-12_a.b c", 64, "site-12abc"},  // spaces, underscores and dots go
      {"موقع-7", 64, "-7"},                 // Arabic letters go
      {"٣٤5", 64, "5"},                     // so do Arabic-Indic digits
      {"AbC-9", 3, "AbC"},
      {"a\xFF"
       "b\xC3"
       "Z",
       64, "abZ"},
      {"é", 64, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_alnum_dash(c.input, c.n), c.expected) << c.input;
  EXPECT_EQ(keep_alnum_dash(std::string(200, 'q'), 64).size(), 64u);
  EXPECT_EQ(keep_alnum_dash("abc", 0), "");
}

TEST(Text, KeepDigits) {
  struct Case {
    std::string input, expected;
  };
  // In the last row the truncated sequence at the end is dropped byte by byte, as both bytes are
  // above the ASCII range.
  const Case cases[] = {
      {"", ""},
      {"1234 5678", "12345678"},
      {"١٢٣٤ ٥٦٧٨", ""},  // Arabic-Indic digits are dropped
      {"۱۲3", "3"},       // extended Arabic-Indic too
      {"code: 12-34!", "1234"},
      {"\xFF"
       "9\xE2\x82",
       "9"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_digits(c.input), c.expected) << c.input;
}

TEST(Text, PercentEncode) {
  struct Case {
    std::string input, expected;
  };
  // The percent sign is encoded too, as "%25", so a text that is already encoded would be encoded
  // a second time. Each Arabic letter gives two groups, one per byte. The last row needs its
  // length because it starts with a NUL.
  const Case cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"ا", "%D8%A7"},
      {"مرحبا 1", "%D9%85%D8%B1%D8%AD%D8%A8%D8%A7%201"},
      {"a+b=c&d/e?f#%", "a%2Bb%3Dc%26d%2Fe%3Ff%23%25"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace orvel
