/*
 * Checks how the record and enumeration readers of records.h turn JSON text into values, and the
 * exact wording of their errors. Good input goes straight through json::from_text and the fields
 * are compared; bad input goes through error_of or message_of, which give back the error text with
 * or without its position. The activity cases derive from one complete sample, changed a member at
 * a time by activity_with, so a reported error can only come from that change. Relations, villa
 * models, templates and holiday rules use short literals, mostly in array form, where the length
 * itself is under test.
 */
#include "store/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The expectation is not fatal, so text that reads without error marks the test failed and still
// returns, with an empty string. The input is printed because many cases share one call site.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// The message without its position.
template <class T>
std::string message_of(std::string_view text) {
  std::string e = error_of<T>(text);
  // The search runs from the end, so an earlier " at line " quoted from the input would stay in
  // the message. Without any position the whole error comes back, after a recorded failure.
  auto at = e.rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << e;
  return e.substr(0, at);
}

// Holds all 19 members, so dropping any one tests that member alone. The text must begin with the
// brace directly followed by "id": the duplicate key case cuts off the first character and puts
// another id in front.
const char* kActivity = R"({"id":"A1300","name":"اعمال حفر الاساسات","kind":"Task","wbs":"4",
  "department":"إدارة الموقع والتنفيذ","floor":"عام","executor":"مقاول الحفر","dur_default":3,
  "dur_by_basement":[3,5,7],"dur_by_roof":[null,4,null],"scales_with_model":false,
  "mask":"111000000","keep_until_phase":4,"roof_cond":"Always","cancelled":false,"slot":false,
  "p6_task_id":104500,"p6_wbs_id":26577,"wbs_order":4})";

// A key that matches no member changes nothing and raises no complaint, so a misspelt key would
// test the full sample. The result is written anew, so columns differ from those in kActivity;
// compare such errors without their position.
std::string activity_with(std::string_view drop_key, std::string_view replace = {}) {
  // Rebuilds kActivity without one member (or with that member's value replaced).
  auto v = json::parse(kActivity).value();
  json::Object o;
  for (auto& m : v.as_object()) {
    if (m.key != drop_key) {
      o.push_back(m);
    } else if (!replace.empty()) {
      // The replacement is JSON text, so a string needs its own quotes, as in "\"5\"". The text
      // null is not empty and therefore replaces the value instead of dropping the member.
      o.push_back({m.key, json::parse(replace).value()});
    }
  }
  return json::write(json::Value(std::move(o)));
}

TEST(ActivityJson, ReadsTheObjectForm) {
  auto a = json::from_text<Activity>(kActivity);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->id, "A1300");
  EXPECT_EQ(a->dur_default, 3.0);
  // The two duration lists differ in shape: dur_by_basement is optional as a whole, while
  // dur_by_roof is always there and each of its three entries may be null.
  ASSERT_TRUE(a->dur_by_basement);
  EXPECT_EQ((*a->dur_by_basement)[2], 7.0);
  EXPECT_FALSE(a->dur_by_roof[0]);
  EXPECT_EQ(a->dur_by_roof[1], 4.0);
  EXPECT_FALSE(a->dur_by_roof[2]);
  EXPECT_EQ(a->keep_until_phase, 4.0);
  EXPECT_EQ(a->roof_cond, ActRoofCond::Always);
  EXPECT_EQ(a->p6_task_id, 104500);
  EXPECT_EQ(a->wbs_order, 4);
}

TEST(ActivityJson, OptionalFieldsMayBeAbsentOrNull) {
  for (const char* key : {"dur_by_basement", "p6_task_id", "p6_wbs_id", "wbs_order"}) {
    auto absent = json::from_text<Activity>(activity_with(key));
    ASSERT_TRUE(absent) << key << ": " << absent.error();
    auto null = json::from_text<Activity>(activity_with(key, "null"));
    ASSERT_TRUE(null) << key << ": " << null.error();
  }
  // The loop above only shows that reading succeeds; these two lines show that an absent or null
  // member ends up empty rather than zero.
  auto a = json::from_text<Activity>(activity_with("dur_by_basement"));
  EXPECT_FALSE(a->dur_by_basement);
  EXPECT_FALSE(json::from_text<Activity>(activity_with("wbs_order", "null"))->wbs_order);
}

TEST(ActivityJson, FieldErrors) {
  // A list of three that is too short is reported by its length, but a fourth element shows up as
  // trailing characters, since reading stops after the third. 9223372036854775808 is one more than
  // the largest signed 64-bit integer: still an integer, hence "invalid value" and not "invalid
  // type". In "[1,2]" the array form applies and 1 lands on id, the first declared field, so the
  // type error comes before any length error.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {activity_with("dur_by_roof"), "missing field `dur_by_roof`"},
      {activity_with("dur_by_basement", "[3,5]"),
       "invalid length 2, expected an array of length 3"},
      {activity_with("dur_by_basement", "[3,5,7,9]"), "trailing characters"},
      {activity_with("dur_by_basement", "[3,null,7]"), "invalid type: null, expected f64"},
      {activity_with("dur_by_roof", "{}"), "invalid type: map, expected an array of length 3"},
      {activity_with("dur_default", "\"5\""), "invalid type: string \"5\", expected f64"},
      {activity_with("scales_with_model", "1"), "invalid type: integer `1`, expected a boolean"},
      {activity_with("p6_task_id", "1.5"), "invalid type: floating point `1.5`, expected i64"},
      {activity_with("p6_task_id", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {activity_with("id", "7"), "invalid type: integer `7`, expected a string"},
      {activity_with("roof_cond", "\"NoRoofOnly\""),
       "unknown variant `NoRoofOnly`, expected `Always` or `RoofOnly`"},
      {"[1,2]", "invalid type: integer `1`, expected a string"},
      {"7", "invalid type: integer `7`, expected struct Activity"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<Activity>(c.text), c.message) << c.text;
}

// With both name and kind gone, only name is reported, as it is declared first.
TEST(ActivityJson, FirstMissingFieldInDeclarationOrder) {
  auto v = json::parse(kActivity).value();
  json::Object o;
  for (auto& m : v.as_object())
    if (m.key != "name" && m.key != "kind") o.push_back(m);
  EXPECT_EQ(message_of<Activity>(json::write(json::Value(std::move(o)))), "missing field `name`");
}

TEST(ActivityJson, UnknownKeysAreSkippedAndTextsAreNotChecked) {
  std::string text = activity_with("mask", "\"1X\"");
  // Position 1 is just after the opening brace, so the unknown keys come before every known one.
  // Their nested values must be skipped whole for the reader to find the next key.
  text.insert(1, R"("extra":{"a":[1,{"b":null}]},"more":[[]],)");
  auto a = json::from_text<Activity>(text);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->mask, "1X");
  // Builds {"id":"X","id":"A1300",...}: a repeated known key is an error, unlike an unknown one.
  EXPECT_EQ(message_of<Activity>(std::string(R"({"id":"X",)") + std::string(kActivity).substr(1)),
            "duplicate field `id`");
}

TEST(RelationJson, ArrayFormAndLengths) {
  auto r = json::from_text<Relation>(R"(["A5720","A5760","FS",-5,"111111111","NoRoofOnly",false])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, RelKind::FS);
  EXPECT_EQ(r->lag, -5);
  EXPECT_EQ(r->roof_cond, RoofCond::NoRoofOnly);
  // The last field, disabled, has no default, so six values are too few; an eighth is trailing
  // characters.
  EXPECT_EQ(message_of<Relation>(R"(["A","B","FS",0,"1","Always"])"),
            "invalid length 6, expected struct Relation with 7 elements");
  EXPECT_EQ(message_of<Relation>(R"(["A","B","FS",0,"1","Always",false,1])"),
            "trailing characters");
  EXPECT_EQ(message_of<Relation>(R"(["A","B","FS",1.5,"1","Always",false])"),
            "invalid type: floating point `1.5`, expected i64");
}

TEST(VillaModelJson, RangesOfIndexAndFloors) {
  auto m = json::from_text<VillaModel>(
      R"({"index":13,"name":"قبو","basement":"Half","floors":2,"roof":{"Stair":null},"enabled":true})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->basement, BasementKind::Half);
  EXPECT_EQ(m->roof, RoofKind::Stair);
  // 256 is one past the largest value of an unsigned byte.
  EXPECT_EQ(message_of<VillaModel>(R"([1,"x","None",256,"None",true])"),
            "invalid value: integer `256`, expected u8");
  // Only the start is compared, which leaves the name of the index type open.
  EXPECT_THAT(message_of<VillaModel>(R"([-1,"x","None",2,"None",true])"),
              StartsWith("invalid value: integer `-1`, expected "));
  EXPECT_EQ(message_of<VillaModel>(R"([1,"x","None",2,"None",1])"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(message_of<VillaModel>(R"([1,"x","None",2,"None"])"),
            "invalid length 5, expected struct VillaModel with 6 elements");
}

TEST(TemplateJson, ListsAndMissingModels) {
  auto t = json::from_text<Template>(R"({"activities":[],"relations":[]})");
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), StartsWith("missing field `models` at line 1 column "));
  EXPECT_EQ(message_of<Template>(R"({"activities":{},"relations":[],"models":[]})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(message_of<Template>(R"([[],[]])"),
            "invalid length 2, expected struct Template with 3 elements");
  auto empty = json::from_text<Template>(R"([[],[],[]])");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->activities.empty());
}

// The two forms of an enumeration and its errors, for every enumeration.
TEST(EnumJson, NamesAndForms) {
  EXPECT_EQ(json::from_text<RoofKind>(R"("Stair")").value(), RoofKind::Stair);
  EXPECT_EQ(json::from_text<RoofKind>(R"({"Stair": null})").value(), RoofKind::Stair);
  EXPECT_EQ(json::from_text<RoofKind>(R"({ "Stair" : null })").value(), RoofKind::Stair);
  EXPECT_EQ(json::from_text<RoofKind>(R"("Half")").value(), RoofKind::Half);
  EXPECT_EQ(json::from_text<BasementKind>(R"("Half")").value(), BasementKind::Half);
  EXPECT_EQ(json::from_text<ActRoofCond>(R"("RoofOnly")").value(), ActRoofCond::RoofOnly);
  EXPECT_EQ(json::from_text<RoofCond>(R"("RoofOnly")").value(), RoofCond::RoofOnly);
  EXPECT_EQ(json::from_text<RelKind>(R"("SF")").value(), RelKind::SF);
  EXPECT_EQ(json::from_text<ReductionMode>(R"({"Half":null})").value(), ReductionMode::Half);

  // Names match exactly, with no change of case and no trimming. A value that is neither a string
  // nor an object gives "expected value", not a type error. The object form takes exactly one key,
  // whose value must be null.
  struct Case {
    std::string text;
    std::string message;
  } roof[] = {
      {R"("stair")", "unknown variant `stair`, expected one of `None`, `Stair`, `Quarter`, `Half`"},
      {R"("STAIR")", "unknown variant `STAIR`, expected one of `None`, `Stair`, `Quarter`, `Half`"},
      {R"(" Stair")",
       "unknown variant ` Stair`, expected one of `None`, `Stair`, `Quarter`, `Half`"},
      {"1", "expected value"},
      {"true", "expected value"},
      {"null", "expected value"},
      {"[\"Stair\"]", "expected value"},
      {R"({"Stair": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"Stair": null, "Half": null})", "expected value"},
      {"{}", "expected value"},
      {R"({"Stair" null})", "expected `:`"},
      {R"({"Stair": null)", "EOF while parsing an object"},
  };
  for (const auto& c : roof) EXPECT_EQ(message_of<RoofKind>(c.text), c.message) << c.text;
  EXPECT_EQ(message_of<BasementKind>(R"("Ful")"),
            "unknown variant `Ful`, expected one of `None`, `Half`, `Full`");
  EXPECT_EQ(message_of<RoofCond>(R"("Roof")"),
            "unknown variant `Roof`, expected one of `Always`, `NoRoofOnly`, `RoofOnly`");
  EXPECT_EQ(message_of<RelKind>(R"("fs")"),
            "unknown variant `fs`, expected one of `FS`, `SS`, `FF`, `SF`");
  EXPECT_EQ(message_of<ReductionMode>(R"("quarter")"),
            "unknown variant `quarter`, expected one of `Normal`, `Quarter`, `Half`");
  // Uses error_of because the position matters here: empty text is reported at column 0.
  EXPECT_EQ(error_of<RoofKind>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(EnumJson, RelKindTextRoundTrip) {
  for (RelKind k : {RelKind::FS, RelKind::SS, RelKind::FF, RelKind::SF}) {
    // rel_kind_text gives the bare name, so the quotes are added to make it JSON.
    std::string text = "\"" + std::string(rel_kind_text(k)) + "\"";
    EXPECT_EQ(json::from_text<RelKind>(text).value(), k);
  }
  // The loop would still pass if two names were swapped in both directions alike; fixed texts rule
  // that out.
  EXPECT_EQ(rel_kind_text(RelKind::FF), "FF");
  EXPECT_EQ(rel_kind_text(RelKind::SF), "SF");
}

// The keys are deliberately out of declaration order, EF appears twice and summer_mode is left
// out; the next test relies on all three.
const char* kRules = R"({"emergency":[],"enabled_keys":["EF","AR","EF"],"fixed":[40179],
  "official":[{"date":45658,"key":"NY","name":"رأس السنة"}],"ramadan":[{"days":30,"start":45717}],
  "ramadan_mode":"Normal"})";

TEST(HolidayRulesJson, ReadsWithoutSummerMode) {
  auto h = json::from_text<HolidayRules>(kRules);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->summer_mode, ReductionMode::Normal);
  EXPECT_EQ(h->enabled_keys, (std::set<std::string>{"AR", "EF"}));
  ASSERT_EQ(h->official.size(), 1u);
  EXPECT_EQ(h->official[0].date, 45658);
  EXPECT_EQ(h->ramadan[0].days, 30u);

  // Six values stop before summer_mode, the only field with a default, while a seventh sets it.
  auto six = json::from_text<HolidayRules>(R"([[],[],[],[],{"Quarter":null},[]])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->ramadan_mode, ReductionMode::Quarter);
  EXPECT_EQ(six->summer_mode, ReductionMode::Normal);
  auto seven = json::from_text<HolidayRules>(R"([[],[],[],[],"Normal",[],"Half"])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->summer_mode, ReductionMode::Half);
}

TEST(HolidayRulesJson, Errors) {
  std::string no_emergency = kRules;
  // 15 is the length of "emergency":[], with its quotes and comma. The searched text must stay
  // identical to the one in kRules, spacing included, or replace throws on the position not found.
  no_emergency.replace(no_emergency.find("\"emergency\":[],"), 15, "");
  // Five values lack emergency, which is required, and the message still names the full count of 7
  // although six would do.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {no_emergency, "missing field `emergency`"},
      {R"([[],[],[],[],"Normal"])",
       "invalid length 5, expected struct HolidayRules with 7 elements"},
      {R"([[],[],[],[],"quarter",[]])",
       "unknown variant `quarter`, expected one of `Normal`, `Quarter`, `Half`"},
      {R"([[],[],[],[],"Normal",[],"Normal",1])", "trailing characters"},
      {R"([[1.5],[],[],[],"Normal",[]])", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<HolidayRules>(c.text), c.message) << c.text;
  EXPECT_EQ(message_of<OfficialHoliday>(R"(["45658","x","NY"])"),
            "invalid type: string \"45658\", expected i64");
  // The same three values with the date unquoted are accepted, so the error above comes from the
  // quotes alone.
  EXPECT_TRUE(json::from_text<OfficialHoliday>(R"([45658,"x","NY"])"));
  EXPECT_EQ(message_of<OfficialHoliday>(R"([45658,"x"])"),
            "invalid length 2, expected struct OfficialHoliday with 3 elements");
  EXPECT_EQ(message_of<RamadanPeriod>(R"({"start":1,"days":-1})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(message_of<RamadanPeriod>(R"([1])"),
            "invalid length 1, expected struct RamadanPeriod with 2 elements");
  auto extra = json::from_text<RamadanPeriod>(R"({"start":1,"days":2,"note":"x"})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->days, 2u);
}

}  // namespace
}  // namespace orvel
