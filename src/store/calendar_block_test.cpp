/*
 * Tests that calendar blocks are written in a fixed form, matched against stored calendars and
 * imported with the right names, defaults and refusals. The fixture gives the seeded calendar 1
 * two holidays, a holiday kind and a Ramadan period. Tests either export that calendar and feed
 * the block back, or parse a handwritten block, and then read the stored rows.
 */
#include "store/calendar_block.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

// A parse error is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The null value returned then lets the test go on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  if (!v) return json::Value();
  return std::move(*v);
}

class CalendarBlock : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    // The later day goes in first and has no name, so the export test can show both the sorting by
    // date and NULL written as "".
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO holidays(calendar_id,date,name,kind) VALUES "
                             "(1,46000,NULL,'emergency'),(1,45990,'عيد','official')"));
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO holiday_kinds(calendar_id,key,name,enabled) VALUES "
                             "(1,'eid',NULL,1)"));
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO ramadan_periods(calendar_id,start,days) VALUES "
                             "(1,45700,30)"));
  }
};

TEST_F(CalendarBlock, ExportWritesSummerModeOnlyWhenSet) {
  auto block = export_calendar_json(db, 1);
  ASSERT_TRUE(block) << block.error();
  // Sorted keys make the text comparable whatever order the block was filled in. official_holidays
  // has no rows and still appears as an empty array.
  EXPECT_EQ(json::write(*block, {.sorted = true}),
            R"({"holiday_kinds":[["eid","",1]],"holidays":[[45990,"عيد","official"],)"
            R"([46000,"","emergency"]],"official_holidays":[],"ramadan_mode":0,)"
            R"("ramadan_periods":[[45700,30]],"weekend":"0000010"})");
  ASSERT_TRUE(sql::execute(db, "UPDATE calendars SET summer_mode=2 WHERE id=1"));
  EXPECT_EQ(export_calendar_json(db, 1)->find("summer_mode")->as_uint(), 2u);
  EXPECT_EQ(error_of(export_calendar_json(db, 9)), "التقويم غير موجود");
}

TEST_F(CalendarBlock, MatchTakesAMissingSummerModeAsZeroAndTheLowestId) {
  json::Value block = *export_calendar_json(db, 1);
  auto match = find_matching_calendar(db, block);
  ASSERT_TRUE(match && *match);
  EXPECT_EQ((*match)->id, 1);
  // A file that always writes the key matches the same calendar.
  block.set("summer_mode", 0);
  match = find_matching_calendar(db, block);
  ASSERT_TRUE(match && *match);
  EXPECT_EQ((*match)->name, "التقويم");
  // The stored calendar has summer mode 0, so a block that asks for 1 must find nothing.
  block.set("summer_mode", 1);
  EXPECT_FALSE(find_matching_calendar(db, block).value());
  // Back to a value that matches, so that ramadan_mode alone causes the next mismatch.
  block.set("summer_mode", 0);
  block.set("ramadan_mode", 0.0);  // 0 and 0.0 differ
  EXPECT_FALSE(find_matching_calendar(db, block).value());
  // Two equal calendars: the lower id answers, whatever the names.
  auto id = import_calendar_json(db, "نسخة", *export_calendar_json(db, 1));
  ASSERT_TRUE(id) << id.error();
  // The block comes from the copy with the higher id, yet calendar 1 is found, since the name is
  // not part of a block.
  EXPECT_EQ((*find_matching_calendar(db, *export_calendar_json(db, *id)))->id, 1);
}

TEST_F(CalendarBlock, ImportNamesRulesAndRows) {
  // Both the plain name and its first numbered form are taken, which forces the import on to "X
  // (3)".
  ASSERT_TRUE(sql::execute(db, "INSERT INTO calendars(name) VALUES ('X'),('X (2)')"));
  // The weekend is not one of the two accepted patterns, and 2.0 is a double where a whole number
  // is needed; both fall back to defaults, while summer_mode 1 is kept. The two tables left out
  // get no rows.
  json::Value block = parse(R"({"weekend":"1111111","ramadan_mode":2.0,"summer_mode":1,
      "holidays":[[46001,"","official"]],"holiday_kinds":[["k","",0]]})");
  auto id = import_calendar_json(db, "  X ", block);
  ASSERT_TRUE(id) << id.error();
  auto row = sql::query_row(db,
                            "SELECT name,weekend,ramadan_mode,summer_mode FROM calendars "
                            "WHERE id=?",
                            *id);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->text(0), "X (3)");
  EXPECT_EQ(*row->text(1), "0000010");
  EXPECT_EQ(*row->i64(2), 0);
  EXPECT_EQ(*row->i64(3), 1);
  // The holiday came with the name "", which must be stored as NULL.
  EXPECT_EQ(count("SELECT count(*) FROM holidays WHERE name IS NULL AND calendar_id=" +
                  std::to_string(*id)),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM ramadan_periods WHERE calendar_id=" + std::to_string(*id)),
            0);

  const std::string seventy(70, 'n');
  auto long_name = import_calendar_json(db, seventy, json::Value::object());
  ASSERT_TRUE(long_name);
  EXPECT_EQ(*sql::query_row(db, "SELECT name FROM calendars WHERE id=?", *long_name)->text(0),
            std::string(50, 'n'));
  // The name is only white space and the block is a JSON null: the import still makes a calendar,
  // with the default name and default rules.
  auto blank = import_calendar_json(db, " \t", json::Value());
  ASSERT_TRUE(blank);
  EXPECT_EQ(*sql::query_row(db, "SELECT name FROM calendars WHERE id=?", *blank)->text(0),
            "تقويم من ملف مشروع");
}

TEST_F(CalendarBlock, RowsThatCannotBeScheduledAreRefused) {
  const std::string bad = "ملف المشروع تالف (التقويم)";
  // Each entry breaks one rule: a short row, text, a double, null or a boolean for a value of
  // another type, a number out of range, or a row that is no array. The last entry passes all cell
  // checks and is stopped by the table's CHECK constraint, so its message also has the table name
  // and the database's text.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"holidays":[[46001,"x"]]})", bad},
      {R"({"holidays":[["46001","x","official"]]})", bad},
      {R"({"holidays":[[46001.0,"x","official"]]})", bad},
      {R"({"holidays":[[99999999,"x","official"]]})", bad},
      {R"({"holidays":[[46001,null,"official"]]})", bad},
      {R"({"official_holidays":[[true,"x","eid"]]})", bad},
      {R"({"ramadan_periods":[[45700,400]]})", bad},
      {R"({"ramadan_periods":[[45700,-1]]})", bad},
      {R"({"ramadan_periods":[[45700,"30"]]})", bad},
      {R"({"holiday_kinds":[["k","x","1"]]})", bad},
      {R"({"holidays":[3]})", bad},
      {R"({"holidays":[[46001,"x","party"]]})",
       bad + " (holidays): CHECK constraint failed: kind IN ('official','emergency','ramadan',"
             "'computed')"},
  };
  for (const auto& [text, error] : cases) {
    // The calendar row is inserted before its child rows are checked, so each failed import leaves
    // one behind. The transaction is never committed and takes it back at the end of each round,
    // which the count after the loop confirms.
    auto tx = sql::Transaction::begin(db);
    ASSERT_TRUE(tx);
    EXPECT_EQ(error_of(import_calendar_json(db, "c", parse(text))), error) << text;
  }
  EXPECT_EQ(count("SELECT count(*) FROM calendars"), 1);
  // What the system writes passes.
  EXPECT_TRUE(import_calendar_json(db, "c", *export_calendar_json(db, 1)));
}

}  // namespace
}  // namespace orvel
