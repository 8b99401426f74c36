/*
 * Checks decoding, encoding, character properties, trimming, blankness and lower-casing against
 * hand-written tables and, where a full sweep is cheap enough, against the whole code point range.
 * One decoding table drives count_chars, to_valid_utf8 and is_valid_utf8 together, so they cannot
 * disagree unnoticed about where an ill-formed sequence ends. The blank-text cases come from a
 * JSON fixture parsed at run time, so the build must define ORVEL_FIXTURES as a string literal.
 * The tests share no mutable state and can run in any order.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/json/parse.h"

namespace orvel {
namespace {

// The UTF-8 form of U+FFFD.
#define REPL "\xEF\xBF\xBD"

// The texts are std::string so that a row can hold a NUL byte, which a plain C string would end
// at.
struct Decoding {
  const char* name;
  std::string input;
  std::size_t chars;
  std::string valid;  // to_valid_utf8 of input
};

// Some literals are split because a hex escape swallows the hex digits after it: "\xFFb" would be
// a single escape. The counts follow the maximal-subsequence rule. F0 9F 98 is a good start of a
// character, so it becomes one U+FFFD and the z after it makes 2. In ED A0 80 the A0 may not
// follow ED, so each of the three bytes is replaced on its own.
const Decoding kDecodings[] = {
    {"empty", "", 0, ""},
    {"ascii", "abc", 3, "abc"},
    {"arabic", "مرحبا", 5, "مرحبا"},
    {"mixed", "Ab مرحبا 12", 11, "Ab مرحبا 12"},
    {"four-byte", "a😀b", 3, "a😀b"},
    {"nul inside", std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    {"real U+FFFD", REPL, 1, REPL},
    {"lone trail byte", "a\x80z", 3, "a" REPL "z"},
    {"invalid byte",
     "a\xFF"
     "b",
     3, "a" REPL "b"},
    {"encoded high surrogate", "\xED\xA0\x80", 3, REPL REPL REPL},
    {"encoded low surrogate", "x\xED\xBF\xBFy", 5, "x" REPL REPL REPL "y"},
    {"overlong slash", "\xC0\xAF", 2, REPL REPL},
    {"overlong three-byte", "\xE0\x80\xAF", 3, REPL REPL REPL},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 4, REPL REPL REPL REPL},
    {"truncated at end", "ab\xE2\x82", 3, "ab" REPL},
    {"truncated four-byte then ascii", "\xF0\x9F\x98z", 2, REPL "z"},
    {"truncated arabic", "م\xD8", 2, "م" REPL},
    {"lead byte then ascii",
     "\xC3"
     "A",
     2, REPL "A"},
};

TEST(Utf8, DecodingTable) {
  for (const auto& c : kDecodings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_chars(c.input), c.chars);
    EXPECT_EQ(to_valid_utf8(c.input), c.valid);
    // Only well-formed text survives the repair unchanged, so the expected answer needs no column
    // of its own. The real U+FFFD row keeps this honest: that character is valid input, not a sign
    // of an error.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.valid);
    EXPECT_TRUE(is_valid_utf8(c.valid));
  }
}

// The text is a two-byte letter and then a lone lead byte, so pos goes 0, 2, 3 and stays there.
TEST(Utf8, NextCharStopsAtTheEnd) {
  const std::string text = "ب\xE2";
  std::size_t pos = 0;
  EXPECT_EQ(next_char(text, pos), U'\u0628');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_char(text, pos), kReplacementChar);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(next_char(text, pos), kReplacementChar);  // past the end: no move
  EXPECT_EQ(pos, 3u);
  // A position well beyond the end must be left alone too, not just one equal to the size.
  std::size_t far = 99;
  EXPECT_EQ(next_char(text, far), kReplacementChar);
  EXPECT_EQ(far, 99u);
}

TEST(Utf8, AppendCharRoundTripsEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Jumps over the surrogates, which have no UTF-8 form and would come back as U+FFFD. The loop
    // still covers the other 1,112,064 values.
    if (c == 0xD800) c = 0xE000;
    std::string s;
    append_char(s, c);
    std::size_t pos = 0;
    ASSERT_EQ(next_char(s, pos), c) << std::hex << static_cast<unsigned>(c);
    // Decoding must use up the whole string, which proves that no stray bytes were appended.
    ASSERT_EQ(pos, s.size());
  }
  // The first and last value of each surrogate half, the first value past the range and the
  // largest 32-bit value.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                       char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s;
    append_char(s, bad);
    EXPECT_EQ(s, REPL);
  }
}

TEST(UnicodeProperties, LettersAndDigits) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric;
  };
  const Case cases[] = {
      {U'a', true, false},       {U'Z', true, false},
      {U'\u0627', true, false},  // alef
      {U'\u0640', true, false},  // tatweel
      {U'\u0651', true, false},  // shadda, a combining mark with Other_Alphabetic
      {U'\u00E9', true, false},  {U'\u4E2D', true, false},
      {U'0', false, true},       {U'9', false, true},
      {U'\u0663', false, true},  // Arabic-Indic three
      {U'\u06F5', false, true},  // extended Arabic-Indic five
      {U'\u216B', true, true},   // Roman numeral twelve (Nl): letter numbers are both
      {U'\u00BD', false, true},  // one half (No)
      {U'\u0031', false, true},  {U'-', false, false},
      {U'_', false, false},      {U' ', false, false},
      {U'\u060C', false, false},  // Arabic comma
      {U'\u064B', true, false},   // fathatan
      {U'\u200F', false, false},  // right-to-left mark
      {0xD800, false, false},    {0xDFFF, false, false},
      {0x110000, false, false},  {kReplacementChar, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    // Computed from the other two columns, so a row cannot contradict itself.
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
  }
}

TEST(UnicodeProperties, WhiteSpaceIsExactlyTheWhiteSpaceSet) {
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  // Sweeps the surrogates as well, and compares in both directions: a character wrongly accepted
  // fails just as a missing one does.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(is_white_space(c), expected.count(c) == 1) << std::hex << static_cast<unsigned>(c);
  EXPECT_FALSE(is_white_space(0x110000));
}

TEST(Unicode, Trim) {
  struct Case {
    std::string input, expected;
  };
  // Ill-formed bytes decode as U+FFFD, which is not white space, so trimming stops at them.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\r\n\v\f", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\xC2\xA0\xE3\x80\x80مرحبا بكم\xE2\x80\xA9",
       "مرحبا بكم"},                   // NBSP, ideographic space, U+2029
      {"\xC2\x85x\xE1\x9A\x80", "x"},  // U+0085, U+1680
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // so does a byte-order mark
      {" \xFF ", "\xFF"},  // ill-formed bytes kept as they are
      {"\xED\xA0\x80 x", "\xED\xA0\x80 x"},
      {" x\xE2", "x\xE2"},
  };
  // The view that trim returns points into c.input, which outlives the comparison.
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

// The notes of the table the phone page is checked against too.
TEST(Unicode, BlankTextsShowNoCharacter) {
  std::ifstream in(ORVEL_FIXTURES "/blank_notes.json", std::ios::binary);
  auto table = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(table) << table.error();
  const auto& cases = table->find("cases")->as_array();
  // An empty table would otherwise pass without checking a single note.
  ASSERT_FALSE(cases.empty());
  for (const json::Value& c : cases) {
    SCOPED_TRACE(c.find("what")->as_string());
    EXPECT_EQ(is_blank(c.find("note")->as_string()), c.find("blank")->as_bool());
  }
  // Ill-formed bytes read as U+FFFD, which shows.
  EXPECT_FALSE(is_blank("\xE2\x80"));
  // The spaces alone would be blank, so the answer hangs on the byte between them.
  EXPECT_FALSE(is_blank(" \xFF "));
}

TEST(Unicode, ToLower) {
  struct Case {
    std::string input, expected;
  };
  // Sigma depends on its place: after other letters at the end of a word it takes the final form,
  // while a lone one has no letter before it and becomes the ordinary small sigma. Ill-formed
  // bytes turn into U+FFFD here, unlike in trim, because a new text is built.
  const Case cases[] = {
      {"", ""},
      {"ABC xyz 123", "abc xyz 123"},
      {"مرحبا", "مرحبا"},
      {"Villa فيلا B2", "villa فيلا b2"},
      {"ÄÖÜ ÉÈ", "äöü éè"},
      {"ΟΔΟΣ", "οδος"},  // a final sigma takes its final form
      {"Σ", "σ"},
      {"\xE1\xBA\x9E", "ß"},  // capital sharp s
      {"İ", "i\xCC\x87"},     // U+0130 becomes two characters, whatever the locale
      {"I", "i"},             // never the dotless Turkish i
      {"ＡＢＣ", "ａｂｃ"},
      {"𐐀", "𐐨"},  // outside the basic plane
      {"A\xFF"
       "B",
       "a" REPL "b"},
      {"\xED\xA0\x80Q", REPL REPL REPL "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace orvel
