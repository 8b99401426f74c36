/*
 * Tests for equality, in-place replacement, copying, moving and checked access on JSON values,
 * with parsed text supplying many of the operands.
 */
#include "core/json/value.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace orvel::json {
namespace {

TEST(JsonValue, EqualityTellsIntegersFromFloats) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(1), Value(std::uint64_t{1}));
  EXPECT_EQ(Value(-1), Value(std::int64_t{-1}));
  // The decimal point alone decides the type here: 1 parses to UInt and 1.0 to Double, and arrays
  // compare their elements with the same strict equality.
  EXPECT_NE(*parse("[1]"), *parse("[1.0]"));
  EXPECT_EQ(*parse("1.0"), *parse("1e0"));
  EXPECT_NE(Value(), Value(false));
  EXPECT_NE(Value("1"), Value(1));
}

TEST(JsonValue, ObjectEqualityIgnoresMemberOrder) {
  EXPECT_EQ(*parse(R"({"a":1,"b":[2,{"c":null}]})"), *parse(R"({"b":[2,{"c":null}],"a":1})"));
  EXPECT_NE(*parse(R"({"a":1})"), *parse(R"({"a":1,"b":2})"));
  EXPECT_NE(*parse(R"({"a":1,"b":2})"), *parse(R"({"a":1,"c":2})"));
  EXPECT_NE(*parse("[1,2]"), *parse("[2,1]"));
  // Large objects take the sorted path.
  Value big_a, big_b;
  // 40 members exceed the limit of 16 for member-by-member search, and the opposite insertion
  // orders mean only a comparison by key can match them.
  for (int i = 0; i < 40; ++i) big_a.set("k" + std::to_string(i), i);
  for (int i = 39; i >= 0; --i) big_b.set("k" + std::to_string(i), i);
  EXPECT_EQ(big_a, big_b);
  // Replaces UInt 7 by Double 7.0 under an existing key, so sizes and keys still agree and the
  // difference has to come from the value's type.
  big_b.set("k7", 7.0);
  EXPECT_NE(big_a, big_b);
}

TEST(JsonValue, SetReplacesInPlaceAndPushBackAppends) {
  Value o;
  o.set("x", 1);
  o.set("y", 2);
  // The key exists, so x keeps index 0 and the size stays 2 even though the value changes from an
  // integer to a string.
  o.set("x", "three");
  ASSERT_EQ(o.as_object().size(), 2u);
  EXPECT_EQ(o.as_object()[0].key, "x");
  EXPECT_EQ(*o.find("x"), Value("three"));
  EXPECT_EQ(o.find("z"), nullptr);
  Value a;
  a.push_back(1);
  a.push_back(nullptr);
  EXPECT_EQ(a, *parse("[1,null]"));
}

TEST(JsonValue, CopiesMovesAndAssignmentFromInsideItself) {
  Value doc = *parse(R"({"a":[1,"two",{"b":null}],"c":2.5})");
  Value copy = doc;
  EXPECT_EQ(copy, doc);
  // Copies are deep: changing the array inside copy must leave the one inside doc alone.
  copy.find("a")->as_array()[1] = "changed";
  EXPECT_EQ(doc.find("a")->as_array()[1], Value("two"));
  // A moved-from value keeps its type, emptied.
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_object());
  EXPECT_TRUE(copy.as_object().empty());
  // Taking a part of a value in place of the whole.
  Value v = doc;
  // The source is an element of an array owned by v, so the assignment destroys the source's
  // container while it runs.
  v = std::move(v.find("a")->as_array()[2]);
  EXPECT_EQ(v, *parse(R"({"b":null})"));
  Value w = doc;
  // The same case through copy assignment, which copies the element before the old object is
  // released.
  w = w.find("a")->as_array()[1];
  EXPECT_EQ(w, Value("two"));
  Value& self = w;
  w = self;
  EXPECT_EQ(w, Value("two"));
  // Asking for the wrong type throws rather than reading garbage.
  EXPECT_THROW((void)Value(1.5).as_int(), std::bad_variant_access);
  EXPECT_THROW((void)Value("x").as_array(), std::bad_variant_access);
}

}  // namespace
}  // namespace orvel::json
