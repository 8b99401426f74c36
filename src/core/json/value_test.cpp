#include "core/json/value.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace orvel::json {
namespace {

TEST(JsonValue, EqualityTellsIntegersFromFloats) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(1), Value(std::uint64_t{1}));
  EXPECT_EQ(Value(-1), Value(std::int64_t{-1}));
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
  for (int i = 0; i < 40; ++i) big_a.set("k" + std::to_string(i), i);
  for (int i = 39; i >= 0; --i) big_b.set("k" + std::to_string(i), i);
  EXPECT_EQ(big_a, big_b);
  big_b.set("k7", 7.0);
  EXPECT_NE(big_a, big_b);
}

TEST(JsonValue, SetReplacesInPlaceAndPushBackAppends) {
  Value o;
  o.set("x", 1);
  o.set("y", 2);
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

}  // namespace
}  // namespace orvel::json
