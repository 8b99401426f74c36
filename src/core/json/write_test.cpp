/*
 * Tests for the text the writer produces: float spellings, escapes, layouts, member order and
 * delivery through a sink, plus the wording that describe gives to values. Expected text is mostly
 * spelled out in full, while the sink and round-trip tests compare the writer against itself or
 * against the parser. One test changes the process locale and has to put it back.
 */
#include "core/json/write.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "core/json/describe.h"
#include "core/json/parse.h"

namespace orvel::json {
namespace {

using namespace std::string_literals;

std::string plain(double d) {
  std::string s;
  append_float(s, d);
  return s;
}
std::string signed_exp(double d) {
  std::string s;
  append_float(s, d, Exponent::Signed);
  return s;
}

TEST(JsonWrite, FloatSpellings) {
  struct Case {
    double value;
    const char* plain;
    const char* signed_exp;
  };
  // The rows sit on both sides of each switch in notation: 0.00001 is still plain and 0.000001 is
  // not, 9999999999999998.0 is still plain and 1e16 is not. The two spellings differ only for
  // exponents of zero or more, where Signed adds a plus.
  const Case cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.0, "1.0", "1.0"},
      {5.0, "5.0", "5.0"},
      {2500000.0, "2500000.0", "2500000.0"},
      {0.5, "0.5", "0.5"},
      {250.75, "250.75", "250.75"},
      {0.1, "0.1", "0.1"},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "1e-6"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {1e16, "1e16", "1e+16"},
      {18446744073709551616.0, "1.8446744073709552e19", "1.8446744073709552e+19"},
      {-1.25e300, "-1.25e300", "-1.25e+300"},
      {5e-324, "5e-324", "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
      {-std::numeric_limits<double>::infinity(), "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(c.value), c.plain) << c.plain;
    EXPECT_EQ(signed_exp(c.value), c.signed_exp) << c.plain;
  }
}

TEST(JsonWrite, LocaleNeverTouchesNumbers) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned earlier.
  std::string saved = old ? old : "C";
  // Both locales write the decimal point as a comma, which would show up as "2,5". Where neither
  // is installed the checks are skipped and the test passes.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    EXPECT_EQ(plain(2.5), "2.5");
    EXPECT_EQ(parse("2.5")->as_double(), 2.5);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonWrite, StringEscapes) {
  std::string s;
  // The s suffix keeps the final zero byte as part of the text; a plain C string would end before
  // it. The slash, 0x7f and the Arabic letters must come out unchanged.
  append_string(s, "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f أورفل\0"s);
  EXPECT_EQ(s, std::string("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f أورفل\\u0000\""));
}

TEST(JsonWrite, CompactSortedAndPretty) {
  auto v = parse(R"({"b":[1,-2,3.5,true,null,"x"],"a":{"d":{},"c":[]},"B":0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), R"({"b":[1,-2,3.5,true,null,"x"],"a":{"d":{},"c":[]},"B":0})");
  // Sorting applies at every level: B comes before a because upper-case letters have lower byte
  // values, and c moves before d in the nested object. Array elements keep their order.
  EXPECT_EQ(write_sorted(*v), R"({"B":0,"a":{"c":[],"d":{}},"b":[1,-2,3.5,true,null,"x"]})");
  // Each level adds two spaces, and the empty array and object stay on the line of their key.
  EXPECT_EQ(write(*v, {.pretty = true, .sorted = true}),
            "{\n"
            "  \"B\": 0,\n"
            "  \"a\": {\n"
            "    \"c\": [],\n"
            "    \"d\": {}\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    3.5,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write(Value(Array{}), {.pretty = true}), "[]");
  EXPECT_EQ(write(Value(1e16), {.pretty = true, .exponent = Exponent::Signed}), "1e+16");
}

TEST(JsonWrite, SinkReceivesTheSameTextInPieces) {
  Value big = Value::array();
  // Each element takes over 40 bytes in pretty form, so the whole passes 800,000 bytes and fills
  // the 64 KiB buffer many times.
  for (int i = 0; i < 20000; ++i) big.push_back(Value(Array{i, "نص", 0.5 * i, nullptr}));
  std::string pieces;
  int calls = 0;
  Writer w({.pretty = true}, [&](std::string_view piece) {
    pieces += piece;
    ++calls;
  });
  w.value(big);
  // Hands over the tail left below the threshold; without it the pieces would stop short of the
  // end.
  w.flush();
  EXPECT_GT(calls, 2);
  EXPECT_EQ(pieces, write(big, {.pretty = true}));
}

TEST(JsonWrite, SortedOrderIsByBytes) {
  auto v = parse(R"({"ب":1,"z":2,"Z":3,"a_b":4,"ab":5})");
  // The bytes decide: Z is 0x5A, the underscore 0x5F, b 0x62 and z 0x7A, so a_b precedes ab. The
  // Arabic letter starts with 0xD8 and comes last.
  EXPECT_EQ(write_sorted(*v), R"({"Z":3,"a_b":4,"ab":5,"z":2,"ب":1})");
}

TEST(JsonWrite, RoundTripKeepsValues) {
  // Includes the largest UInt and the smallest Int, which must return as integers rather than
  // floats, and strings with a zero byte, a quote and a backslash.
  const char* texts[] = {
      R"([0.1,1e-7,123456789.125,-0.0,18446744073709551615,-9223372036854775808,1e300])",
      R"({"x":"\u0000\u001f\"\\","y":[[],{}],"أ":"ب"})",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v);
    auto again = parse(write(*v));
    ASSERT_TRUE(again) << again.error();
    // Compares values, not text. Since -0.0 == 0.0 for doubles, this does not check the sign of
    // zero; the spelling table does.
    EXPECT_EQ(*v, *again);
  }
}

TEST(JsonDescribe, Values) {
  EXPECT_EQ(describe(Value()), "null");
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(-1)), "integer `-1`");
  EXPECT_EQ(describe(Value(18446744073709551615ULL)), "integer `18446744073709551615`");
  EXPECT_EQ(describe(Value(3.0)), "floating point `3.0`");
  EXPECT_EQ(describe(Value(45000.5)), "floating point `45000.5`");
  // One more than the largest unsigned 64-bit integer, so the parser yields a Double and the text
  // shows its shortest digits.
  EXPECT_EQ(describe(*parse("18446744073709551616")), "floating point `1.8446744073709552e19`");
  EXPECT_EQ(describe(Value(1e16)), "floating point `1e16`");
  EXPECT_EQ(describe(Value(1.5e-7)), "floating point `1.5e-7`");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value(Object{})), "map");
}

TEST(JsonDescribe, StringsEscapeControlsAndCombiningMarks) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"3", "string \"3\""},
      {"a\"b\\c", "string \"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "string \"t\\tn\\nr\\r\""},
      {"\0\x01\x7f"s, "string \"\\u{0}\\u{1}\\u{7f}\""},
      {"it's", "string \"it's\""},
      // Arabic letters stay; the vowel marks fatha (U+064E) and shadda (U+0651) are escaped.
      {"مَدّة", "string \"م\\u{64e}د\\u{651}ة\""},
      {"أورفل", "string \"أورفل\""},
      {"a\u00a0b\u200fc", "string \"a\\u{a0}b\\u{200f}c\""},
      {"e\u0301", "string \"e\\u{301}\""},
      {"\U0001F600", "string \"\U0001F600\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvel::json
