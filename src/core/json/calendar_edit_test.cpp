// The internally tagged form, exercised with the calendar edit input: an
// object whose "op" names the operation, or an array whose first element
// does. The real CalendarEdit lives with the command payload types.
#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace orvel::json {
namespace {

namespace edit {
struct Weekend {
  bool fri_sat = false;
};
struct RamadanMode {
  std::int64_t mode = 0;
};
struct SummerMode {
  std::int64_t mode = 0;
};
struct Kind {
  std::string key;
  bool enabled = false;
};
struct MoveOfficial {
  std::string key;
  std::int64_t date = 0, new_date = 0;
};
struct RamadanPeriod {
  // Unsigned and 32 bits wide, unlike the dates: the tests expect -1 to be refused as a value and
  // 4294967295 to be accepted.
  std::int64_t start = 0, new_start = 0;
  std::uint32_t days = 0;
};
struct AddEmergency {
  std::int64_t date = 0;
  // May be absent or null in the object form. In the array form its place must still be filled, so
  // ["add_emergency",46000] fails with length 1 while ["add_emergency",46000,null] reads.
  std::optional<std::string> name;
};
struct RemoveEmergency {
  std::int64_t date = 0;
};
// The quoted name is what the length errors print after "struct variant". The order of the fields
// matters: it is the order of elements in the array form and of members in unsorted output.
ORVEL_JSON_NAMED_RECORD(Weekend, "CalendarEdit::Weekend", field("fri_sat", &T::fri_sat))
ORVEL_JSON_NAMED_RECORD(RamadanMode, "CalendarEdit::RamadanMode", field("mode", &T::mode))
ORVEL_JSON_NAMED_RECORD(SummerMode, "CalendarEdit::SummerMode", field("mode", &T::mode))
ORVEL_JSON_NAMED_RECORD(Kind, "CalendarEdit::Kind", field("key", &T::key),
                        field("enabled", &T::enabled))
ORVEL_JSON_NAMED_RECORD(MoveOfficial, "CalendarEdit::MoveOfficial", field("key", &T::key),
                        field("date", &T::date), field("new_date", &T::new_date))
ORVEL_JSON_NAMED_RECORD(RamadanPeriod, "CalendarEdit::RamadanPeriod", field("start", &T::start),
                        field("new_start", &T::new_start), field("days", &T::days))
ORVEL_JSON_NAMED_RECORD(AddEmergency, "CalendarEdit::AddEmergency", field("date", &T::date),
                        field("name", &T::name))
ORVEL_JSON_NAMED_RECORD(RemoveEmergency, "CalendarEdit::RemoveEmergency", field("date", &T::date))
}  // namespace edit

// Inherits the variant's constructors, so an operation record converts to it directly. The order
// of the types must match the alternatives listed in the JSON declaration below, because the codec
// pairs them by index and fills the record through an untyped pointer.
struct CalendarEdit : std::variant<edit::Weekend, edit::RamadanMode, edit::SummerMode, edit::Kind,
                                   edit::MoveOfficial, edit::RamadanPeriod, edit::AddEmergency,
                                   edit::RemoveEmergency> {
  using variant::variant;
};
ORVEL_JSON_TAGGED(CalendarEdit, "op", alternative<edit::Weekend>("weekend"),
                  alternative<edit::RamadanMode>("ramadan_mode"),
                  alternative<edit::SummerMode>("summer_mode"), alternative<edit::Kind>("kind"),
                  alternative<edit::MoveOfficial>("move_official"),
                  alternative<edit::RamadanPeriod>("ramadan_period"),
                  alternative<edit::AddEmergency>("add_emergency"),
                  alternative<edit::RemoveEmergency>("remove_emergency"))

// Reads through a parsed value (the command route, both entry points) and
// straight from the text; the three must agree (text errors carry a position).
Result<CalendarEdit> read(std::string_view text) {
  // Parsed first so that a mistake in a test's JSON shows up as its own error and is not taken for
  // a codec failure.
  auto v = parse(text);
  if (!v) return fail("bad test JSON");
  auto kept = from_value<CalendarEdit>(*v);
  // Value(*v) is a temporary copy, which selects the overload that moves texts out. The parsed
  // original stays whole.
  auto moved = from_value<CalendarEdit>(Value(*v));
  auto strict = from_text<CalendarEdit>(text);
  EXPECT_EQ(kept.has_value(), moved.has_value()) << text;
  EXPECT_EQ(kept.has_value(), strict.has_value()) << text;
  if (!kept && !strict) {
    EXPECT_EQ(kept.error(), moved.error()) << text;
    // The text error must begin with the value error and go on with the position. This holds only
    // for inputs where both ways meet the same fault first; one with two bad fields can differ, so
    // such a case calls the readers directly.
    EXPECT_EQ(strict.error().substr(0, kept.error().size()), kept.error()) << text;
    EXPECT_NE(strict.error().find(" at line 1 column "), std::string::npos) << strict.error();
  }
  // The result without a position, so the expected texts in the cases can leave it out.
  return kept;
}

// The names come in declaration order, so adding or moving an alternative changes this text too.
constexpr const char* kUnknown =
    ", expected one of `weekend`, `ramadan_mode`, `summer_mode`, `kind`, `move_official`, "
    "`ramadan_period`, `add_emergency`, `remove_emergency`";

TEST(JsonTagged, CalendarEditErrors) {
  struct Case {
    const char* json;
    std::string error;
  };
  // Lengths in the array form count the elements after the tag: ["weekend",true,1] has length 2
  // and ["kind","k",true,1,2] has length 4. When several fields are missing, the first declared is
  // named, hence `key` for a bare move_official. Whole floating point numbers such as 3.0 are not
  // taken as integers.
  const Case cases[] = {
      {R"({"op":"weekend","fri_sat":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"kind","key":"x"})", "missing field `enabled`"},
      {R"({"op":"move_official"})", "missing field `key`"},
      {R"({"op":"add_emergency","name":"x"})", "missing field `date`"},
      {R"({"op":"ramadan_period","start":45700,"new_start":45701,"days":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"op":"ramadan_period","start":45700,"new_start":45701,"days":30.0})",
       "invalid type: floating point `30.0`, expected u32"},
      {R"({"op":"ramadan_mode","mode":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"op":"Weekend","fri_sat":true})", std::string("unknown variant `Weekend`") + kUnknown},
      {R"({"op":"weekend ","fri_sat":true})", std::string("unknown variant `weekend `") + kUnknown},
      {R"({"op":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"op":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"op":null})", "invalid type: null, expected variant identifier"},
      {"{}", "missing field `op`"},
      {R"({"fri_sat":true})", "missing field `op`"},
      // A bad tag is found during the walk, before any field is looked at.
      {R"({"a":1,"op":"nope","fri_sat":1})", std::string("unknown variant `nope`") + kUnknown},
      {"[]", "missing field `op`"},
      {R"(["weekend"])",
       "invalid length 0, expected struct variant CalendarEdit::Weekend with 1 element"},
      {R"(["weekend",true,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["kind","k",true,1,2])", "invalid length 4, expected 2 elements in sequence"},
      {R"(["add_emergency",46000])",
       "invalid length 1, expected struct variant CalendarEdit::AddEmergency with 2 elements"},
      {R"(["move_official","k"])",
       "invalid length 1, expected struct variant CalendarEdit::MoveOfficial with 3 elements"},
      {R"(["weekend",1,1])", "invalid type: integer `1`, expected a boolean"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum CalendarEdit"},
      {"null", "invalid type: null, expected internally tagged enum CalendarEdit"},
      {R"("weekend")",
       "invalid type: string \"weekend\", expected internally tagged enum CalendarEdit"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(JsonTagged, CalendarEditReadsEveryOperation) {
  auto w = read(R"({"op":"weekend","fri_sat":true})");
  ASSERT_TRUE(w);
  EXPECT_TRUE(std::get<edit::Weekend>(*w).fri_sat);
  // The tag may come after the fields, and a member no field claims, here "note", is passed over.
  auto w2 = read(R"({"fri_sat":false,"op":"weekend","note":[1,2]})");
  ASSERT_TRUE(w2);
  EXPECT_FALSE(std::get<edit::Weekend>(*w2).fri_sat);
  auto arr = read(R"(["weekend",true])");
  ASSERT_TRUE(arr);
  EXPECT_TRUE(std::get<edit::Weekend>(*arr).fri_sat);

  auto s = read(R"({"op":"summer_mode","mode":7})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<edit::SummerMode>(*s).mode, 7);
  // The place of SummerMode in the variant's list, counted from 0.
  EXPECT_EQ(s->index(), 2u);

  // Left out, given as null, and null in the array form must all give an empty name.
  for (const char* text :
       {R"({"op":"add_emergency","date":46000})",
        R"({"op":"add_emergency","date":46000,"name":null})", R"(["add_emergency",46000,null])"}) {
    auto a = read(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(std::get<edit::AddEmergency>(*a).date, 46000);
    EXPECT_FALSE(std::get<edit::AddEmergency>(*a).name);
  }
  auto rm = read(R"(["remove_emergency",46001])");
  ASSERT_TRUE(rm);
  EXPECT_EQ(std::get<edit::RemoveEmergency>(*rm).date, 46001);

  // The values differ from each other so that a mix-up of date and new_date would show.
  auto mv = read(R"({"new_date":3,"key":"eid","op":"move_official","date":2})");
  ASSERT_TRUE(mv);
  const auto& m = std::get<edit::MoveOfficial>(*mv);
  EXPECT_EQ(m.key, "eid");
  EXPECT_EQ(m.date, 2);
  EXPECT_EQ(m.new_date, 3);

  // 4294967295 is the largest u32; one more would fail the range check.
  auto rp = read(R"({"op":"ramadan_period","start":1,"new_start":2,"days":4294967295})");
  ASSERT_TRUE(rp);
  EXPECT_EQ(std::get<edit::RamadanPeriod>(*rp).days, 4294967295u);
}

TEST(JsonTagged, TextReadingRejectsRepeatedFieldsAndTags) {
  auto dup = from_text<CalendarEdit>(R"({"op":"weekend","fri_sat":true,"fri_sat":false})");
  ASSERT_FALSE(dup);
  // Column 47 is the closing brace: the repeated field is reported only once the whole object has
  // been passed.
  EXPECT_EQ(dup.error(), "duplicate field `fri_sat` at line 1 column 47");
  auto dup_tag = from_text<CalendarEdit>(R"({"op":"weekend","op":"kind"})");
  ASSERT_FALSE(dup_tag);
  // Column 20 is the closing quote of the second "op", so a repeated tag stops the reading at the
  // key, before its value.
  EXPECT_EQ(dup_tag.error(), "duplicate field `op` at line 1 column 20");
}

TEST(JsonTagged, FieldsFailInKeyOrderOrWrittenOrder) {
  // From a value the keys are visited in byte order ("date" before "key");
  // straight from text in the order written.
  const char* text = R"({"op":"move_official","key":1,"date":"d"})";
  // Called directly because read() expects the two ways to report the same fault, and here they
  // don't. From the value "date" comes first, so its text "d" is the one refused.
  EXPECT_EQ(from_value<CalendarEdit>(*parse(text)).error(),
            "invalid type: string \"d\", expected i64");
  // Column 41 is the closing brace, though the wrong value stands at column 29: fields are read
  // after the walk that finds the tag.
  EXPECT_EQ(from_text<CalendarEdit>(text).error(),
            "invalid type: integer `1`, expected a string at line 1 column 41");
}

TEST(JsonTagged, WritesTagWithFields) {
  CalendarEdit e = edit::MoveOfficial{"eid", 2, 3};
  EXPECT_EQ(to_text(e), R"({"op":"move_official","key":"eid","date":2,"new_date":3})");
  // Sorting treats the tag like any other key, so "op" moves from the front to after "new_date".
  EXPECT_EQ(to_text(e, {.sorted = true}),
            R"({"date":2,"key":"eid","new_date":3,"op":"move_official"})");
  EXPECT_EQ(write_sorted(to_value(e)), to_text(e, {.sorted = true}));
  // Going through read() checks the written text against all three ways of reading.
  auto back = read(to_text(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<edit::MoveOfficial>(*back).new_date, 3);
}

}  // namespace
}  // namespace orvel::json
