/*
 * Checks the parsing of weekend text and mode numbers, then loads whole calendars from an
 * in-memory database and compares rules and days off. Each database test starts from its own fresh
 * schema and inserts only the rows it needs. The failure test works on one database step by step,
 * so its order matters.
 */
#include "store/calendar_load.h"

#include <gtest/gtest.h>

#include "store/db.h"
#include "store/db_testing.h"

namespace orvel {
namespace {

Connection fresh() { return testing::memory_database(); }

// Day 45658 is 2025-01-01, a Wednesday; 45660 is the Friday after it.
constexpr Day kWed = 45658;

TEST(CalendarLoad, WeekendText) {
  struct Case {
    const char* text;
    Weekend want;
  };
  // The texts cover the two usual weekends, one that is too short, one that is too long, and one
  // with a two-byte character. That last literal is split in two because a hex escape takes in
  // every hex digit after it, so an unsplit "1" would become part of the escape.
  const Case cases[] = {
      {"0000010", {false, false, false, false, false, true, false}},
      {"0000011", {false, false, false, false, false, true, true}},
      {"11", {true, true, false, false, false, false, false}},
      {"00000101111", {false, false, false, false, false, true, false}},
      {"\xd9\xa1"
       "1",
       {false, true, false, false, false, false, false}},  // a non-ASCII character
  };
  for (const auto& c : cases) EXPECT_EQ(weekend_from_text(c.text), c.want) << c.text;
}

// Only a name is inserted, so the weekend comes from the column's default. Fourteen days from kWed
// cover each weekday twice, and index 5 is Friday when Sunday is 0.
TEST(CalendarLoad, DefaultCalendarHasOnlyFridaysOff) {
  Connection db = fresh();
  ASSERT_TRUE(db.exec("INSERT INTO calendars(id,name) VALUES (1,'c')"));
  auto cal = load_work_calendar(db, 1);
  ASSERT_TRUE(cal) << cal.error();
  EXPECT_TRUE(cal->holidays.empty());
  for (Day d = kWed; d < kWed + 14; ++d)
    EXPECT_EQ(cal->is_working_day(d), weekday_index(d) != 5) << d;
}

// Rows go in out of date order, so the expected lists also prove the sorting. Both official days
// appear in the rules although the 'nat' kind is disabled; only enabled_keys tells them apart.
TEST(CalendarLoad, RulesFromEveryTable) {
  Connection db = fresh();
  ASSERT_TRUE(db.exec(
      "INSERT INTO calendars(id,name,weekend,ramadan_mode,summer_mode) VALUES"
      " (1,'c','0000011',2,1);"
      "INSERT INTO holidays(calendar_id,date,kind) VALUES (1,300,'official'),(1,100,'computed'),"
      " (1,200,'ramadan'),(1,50,'emergency'),(1,40,'emergency');"
      "INSERT INTO official_holidays VALUES (1,500,NULL,'eid'),(1,400,'N','nat');"
      "INSERT INTO holiday_kinds VALUES (1,'eid',NULL,1),(1,'nat','National',0);"
      "INSERT INTO ramadan_periods VALUES (1,900,30),(1,600,29);"));
  auto r = load_holiday_rules(db, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->fixed, (std::vector<Day>{100, 300}));
  EXPECT_EQ(r->emergency, (std::vector<Day>{40, 50}));
  ASSERT_EQ(r->official.size(), 2u);
  EXPECT_EQ(r->official[0].date, 400);
  EXPECT_EQ(r->official[1].name, "");  // NULL name
  EXPECT_EQ(r->official[1].key, "eid");
  EXPECT_EQ(r->enabled_keys, (std::set<std::string>{"eid"}));
  ASSERT_EQ(r->ramadan.size(), 2u);
  EXPECT_EQ(r->ramadan[0].start, 600);
  EXPECT_EQ(r->ramadan[0].days, 29u);
  EXPECT_EQ(r->ramadan_mode, ReductionMode::Half);
  EXPECT_EQ(r->summer_mode, ReductionMode::Quarter);

  auto cal = load_work_calendar(db, 1);
  ASSERT_TRUE(cal) << cal.error();
  EXPECT_TRUE(cal->weekend[5] && cal->weekend[6]);
  EXPECT_TRUE(cal->holidays.count(300));
  EXPECT_TRUE(cal->holidays.count(500));   // enabled kind
  EXPECT_FALSE(cal->holidays.count(200));  // 'ramadan' rows are not read
}

// Numbers outside 0 to 2 load as Normal instead of failing.
TEST(CalendarLoad, ModeCodes) {
  const std::pair<std::int64_t, ReductionMode> cases[] = {{0, ReductionMode::Normal},
                                                          {1, ReductionMode::Quarter},
                                                          {2, ReductionMode::Half},
                                                          {3, ReductionMode::Normal},
                                                          {-1, ReductionMode::Normal}};
  for (auto [code, mode] : cases) EXPECT_EQ(reduction_mode_from_code(code), mode) << code;
}

TEST(CalendarLoad, Failures) {
  Connection db = fresh();
  // The two loads reach the same message by different queries: the weekend for the first, the
  // thinning modes for the second.
  EXPECT_EQ(load_work_calendar(db, 9).error(), "Query returned no rows");
  EXPECT_EQ(load_holiday_rules(db, 9).error(), "Query returned no rows");
  ASSERT_TRUE(db.exec("INSERT INTO calendars(id,name,weekend) VALUES (1,'c','1111111')"));
  EXPECT_EQ(load_work_calendar(db, 1).error(), "التقويم لا يحتوي على أي يوم عمل في الأسبوع");
  // The weekend has to be repaired in the same step, or the load would stop at the weekend check
  // before it reached the negative length.
  ASSERT_TRUE(
      db.exec("UPDATE calendars SET weekend='0000010';"
              "INSERT INTO ramadan_periods VALUES (1,600,-1)"));
  EXPECT_EQ(load_work_calendar(db, 1).error(), "Integer -1 out of range at index 1");
  ASSERT_TRUE(
      db.exec("DELETE FROM ramadan_periods;"
              "INSERT INTO official_holidays VALUES (1,5,'x',X'00')"));
  // Column indexes count from 0, so the blob in key is reported at index 2, after date and name.
  EXPECT_EQ(load_holiday_rules(db, 1).error(), "Invalid column type Blob at index: 2, name: key");
}

}  // namespace
}  // namespace orvel
