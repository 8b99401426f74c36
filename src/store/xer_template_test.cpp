/*
 * Checks that the export template survives its stored JSON form and that damaged text is refused
 * with a clear message. One test uses the real template from the seed document; the others start
 * from a tiny one, whose JSON is edited and read again. The edits cover missing, repeated, unknown
 * and wrongly typed members, and the array form of a record.
 */
#include "store/xer_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/parse.h"
#include "store/seed.h"

namespace orvel {
namespace {

using ::testing::StartsWith;

// Read once and shared. A failed load is recorded as a test failure and yields an empty template,
// so the null optional is not dereferenced.
const XerTemplate& carried() {
  static const XerTemplate xer = [] {
    auto b = read_bundle(seed_document());
    if (!b || !b->xer) ADD_FAILURE() << "no XER template in the seed document";
    return b && b->xer ? *b->xer : XerTemplate{};
  }();
  return xer;
}

TEST(XerTemplate, CarriedTemplateRoundTrips) {
  std::string text = write_xer_template(carried());
  EXPECT_TRUE(text.starts_with("{\"header\":[\"ERMHDR\\t25.12\\t")) << text.substr(0, 40);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find('\x7f'), std::string::npos) << "DEL is written as it is";
  auto keys = json::parse(text).value().as_object();
  const char* order[] = {"header",    "erm_rest",   "project_tpl", "calendar_tpl", "cal_pre",
                         "cal_sat",   "cal_satoff", "cal_mid",     "cal_exc",      "proj_wbs_tpl",
                         "wbs",       "codes",      "fields",      "code_ids",     "task_tpl",
                         "rel_lines", "proj_id"};
  ASSERT_EQ(keys.size(), 17u);
  // The order is part of the stored form, and the array form depends on it because it has no keys.
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(keys[i].key, order[i]);
  auto back = read_xer_template(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, carried());
}

XerTemplate small() {
  XerTemplate x;
  x.header = {"ERMHDR\t25.12"};
  x.wbs = {{"%R\t1\t§W§", "هيكل {BF}", "11B"}};
  x.fields = {"%F\ta", "%F\tb", "%F\tc"};
  x.code_ids = {{"2|القبو", "911012"}};
  x.proj_id = "4511";
  return x;
}

// The stored text of small() with one member's value replaced, or removed.
std::string with(std::string_view key, std::string_view value) {
  // Going through the parsed object keeps the other members and their order. The value is itself
  // JSON, so a string needs its own quotes, and an empty value drops the member.
  auto v = json::parse(write_xer_template(small())).value();
  json::Object o;
  for (auto& m : v.as_object()) {
    if (m.key != key)
      o.push_back(m);
    else if (!value.empty())
      o.push_back({m.key, json::parse(value).value()});
  }
  return json::write(json::Value(std::move(o)));
}

TEST(XerTemplate, ReadingErrors) {
  struct Case {
    std::string text;
    std::string start;
  } cases[] = {
      {with("fields", R"(["a","b"])"), "invalid length 2, expected an array of length 3 at line 1"},
      {with("fields", R"(["a","b","c","d"])"), "trailing characters at line 1"},
      {with("proj_id", ""), "missing field `proj_id` at line 1"},
      {with("code_ids", "[]"), "invalid type: sequence, expected a map"},
      {with("codes", "{}"), "invalid type: map, expected a sequence"},
      {with("wbs", R"([["l","n"]])"), "invalid length 2, expected struct WbsRow with 3 elements"},
      {with("wbs", R"([7])"), "invalid type: integer `7`, expected struct WbsRow"},
      {with("erm_rest", "1"), "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct XerTemplate with 17 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct XerTemplate"},
  };
  for (const auto& c : cases) {
    auto r = read_xer_template(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start is compared, because the position in the text follows.
    EXPECT_THAT(r.error(), StartsWith(c.start)) << c.text;
  }
  // With both the first and the last member gone, the error names `header`, the earlier one in
  // declaration order.
  auto v = json::parse(with("proj_id", "")).value();
  json::Object rest;
  for (auto& m : v.as_object())
    if (m.key != "header") rest.push_back(m);
  std::string both_missing = json::write(json::Value(std::move(rest)));
  EXPECT_THAT(read_xer_template(both_missing).error(), StartsWith("missing field `header`"));
}

TEST(XerTemplate, ExtraKeysRepeatsAndArrayForms) {
  std::string text = write_xer_template(small());
  // Position 1 is just after the opening brace. A key the record does not know is skipped.
  text.insert(1, "\"version\":2,");
  auto r = read_xer_template(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, small());

  std::string twice = write_xer_template(small());
  // This goes in before the closing brace. A repeated record field is an error even if its value
  // is valid.
  twice.insert(twice.size() - 1, ",\"wbs\":[]");
  EXPECT_THAT(read_xer_template(twice).error(), StartsWith("duplicate field `wbs`"));

  // A repeated key inside a map is no error, unlike a repeated field: the later value wins, here
  // "2".
  auto later = read_xer_template(with("code_ids", R"({"k":"1","k":"2"})"));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->code_ids.at("k"), "2");

  auto row = json::from_text<WbsRow>(R"(["line","name","code"])");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, (WbsRow{"line", "name", "code"}));

  // The array form of the whole record reads like its object form.
  auto v = json::parse(write_xer_template(small())).value();
  // The values keep the object's order, which is the declaration order that the array form is read
  // by.
  json::Array values;
  for (auto& m : v.as_object()) values.push_back(m.value);
  auto arr = read_xer_template(json::write(json::Value(std::move(values))));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, small());
}

}  // namespace
}  // namespace orvel
