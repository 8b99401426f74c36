/*
 * Pins down what parse accepts, the value it builds and the exact text of its errors. Most tests
 * run a table of inputs through parse: refused texts are compared by full message with line and
 * column, accepted ones by value type or content. Floats are also checked against std::from_chars,
 * on chosen edge cases and on generated spellings. The tests share no state, so they can run in
 * any order.
 */
#include "core/json/parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>

namespace orvel::json {
namespace {

using namespace std::string_literals;

struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, SyntaxErrorsCarryTextAndPosition) {
  // Columns count from 1, and an unexpected character is reported at its own place: in "[1,]" the
  // bracket is character 4. Input that ends too early is reported at the last character read, so
  // the empty text gives column 0. The byte strings at the end are a stray byte, an overlong form,
  // an encoded surrogate, a code point past U+10FFFF and a lead byte with no continuation; each is
  // reported at its lead byte, column 2.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xd8\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // ASSERT leaves the test at the first text that parses, since there is then no error to
    // compare. The EXPECT below lets the remaining cases run after a mismatch.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonParse, DeepNestingIsAnErrorNotACrash) {
  // 128 open arrays are the deepest nesting accepted. With 129 the last opening bracket is the one
  // refused, hence column 129 in the message.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
  std::string huge(1'000'000, '{');
  EXPECT_FALSE(parse(huge));
}

TEST(JsonParse, NumberKinds) {
  struct Case {
    std::string text;
    Type type;
  };
  // Whole numbers from 0 to 2^64-1 are UInt and negative ones down to -2^63 are Int; one step
  // beyond either end becomes Double instead of an error. A fraction or exponent makes a Double
  // even when the value is whole, as in 3e2, and -0 is a Double because integers have no negative
  // zero.
  const Case cases[] = {
      {"0", Type::UInt},
      {"18446744073709551615", Type::UInt},
      {"18446744073709551616", Type::Double},
      {"-1", Type::Int},
      {"-9223372036854775808", Type::Int},
      {"-9223372036854775809", Type::Double},
      {"-0", Type::Double},
      {"3.0", Type::Double},
      {"3e2", Type::Double},
      {"1E-2", Type::Double},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_uint(), 18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  // A number too small for a double becomes zero, while one too large, such as 1e400, is an error.
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
  EXPECT_EQ(parse("0.1")->as_double(), 0.1);
  EXPECT_EQ(parse("-2.5e-3")->as_double(), -0.0025);
}

// Short decimals take a shortcut past from_chars; every float must still be
// the very double from_chars reads, on the edges of the shortcut (15 and 16
// digits, powers of ten up to 22 and beyond, leading zeros) and on random
// spellings.
TEST(JsonParse, FloatsAreTheDoublesFromCharsReads) {
  // 9007199254740993 is 2^53+1, halfway between two doubles, so it shows a wrong rounding at once.
  // 1e22 is the largest power of ten a double holds exactly, and 0.0e999999 must stay zero despite
  // its exponent.
  std::vector<std::string> texts = {
      "0.1",
      "0.2",
      "0.3",
      "1.2",
      "9.125",
      "-2.5e-3",
      "0.000123",
      "123456789012345.0",
      "1234567890123456.0",
      "0.1e23",
      "1e22",
      "1e23",
      "9007199254740993.0",
      "-0.0",
      "0.0e999999",
      "4.35",
      "1e-22",
      "1e-23",
      "123.456e-20",
      "7.0E+2",
      "3.14159265358979",
      "2.718281828459045",
      "0.30000000000000004",
  };
  // The fixed seed gives the same spellings on each run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 2 ? "-" : "";
    const int int_digits = 1 + static_cast<int>(rng() % 10);
    // The first digit is 1 to 9 because JSON refuses a leading zero before other digits. With up
    // to 10 digits before the point and 12 after it, the texts have 2 to 22 digits and fall on
    // both sides of the shortcut's limit.
    t += std::to_string(1 + rng() % 9);
    for (int k = 1; k < int_digits; ++k) t += static_cast<char>('0' + rng() % 10);
    t += '.';
    const int frac_digits = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < frac_digits; ++k) t += static_cast<char>('0' + rng() % 10);
    // The cast comes before the subtraction because the unsigned result would wrap below zero. A
    // remainder of 5 gives e-25, and the range is -30 to 30.
    if (rng() % 2) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    auto got = parse(t);
    ASSERT_TRUE(got) << t << ": " << got.error();
    ASSERT_EQ(got->type(), Type::Double) << t;
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->as_double()), std::bit_cast<std::uint64_t>(want))
        << t;
  }
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto r = parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00\u0000")");
  ASSERT_TRUE(r) << r.error();
  // The pair d83d de00 joins into U+1F600, the four bytes f0 9f 98 80. The s suffix keeps the
  // final NUL in the expected string, where a plain literal would end before it.
  EXPECT_EQ(r->as_string(), "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80\0"s);
  auto arabic = parse("\"أورفل\"");
  ASSERT_TRUE(arabic);
  EXPECT_EQ(arabic->as_string(), "أورفل");
}

TEST(JsonParse, ObjectsKeepInputOrderAndLastValueOfARepeatedKey) {
  auto r = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r);
  const Object& o = r->as_object();
  // The repeated key keeps its first position and takes the last value, so b comes first and holds
  // 3.
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[0].value, Value(3));
  EXPECT_EQ(o[1].key, "a");
  // Many members take the indexed path.
  std::string big = "{";
  // Keys k0 to k99 are followed by a second k5, so the size must stay 100 while k5 changes from 5
  // to true.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":true}";
  auto b = parse(big);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_object().size(), 100u);
  EXPECT_EQ(*b->find("k5"), Value(true));
}

TEST(JsonParse, WhitespaceAroundTokens) {
  auto r = parse(" \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("a")->as_array().size(), 2u);
}

}  // namespace
}  // namespace orvel::json
