/*
 * Exercises the calendar screen's store functions on a seeded database: the full view, the list,
 * copying, name rules, renaming and deleting. The fixture fills calendar 1 with every sort of rule
 * and gives calendar 2 only a different weekend. The view's days off are compared with what
 * load_work_calendar gives the scheduler, so the two ways of building them cannot drift apart
 * unnoticed. Tests of refusals compare database dumps or exact messages.
 */
#include "store/calendar_store.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/calendar.h"
#include "store/calendar_load.h"
#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::cell;
using testing_edits::rows;
using testing_edits::run;

// Calendar 1 (the fixture's) with two holiday kinds, one disabled, official
// dates of both, a fixed day, two emergency days, a Ramadan period and
// summer thinning; calendar 2 with Fridays and Saturdays off.
class CalendarStore : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    // Dates are inserted out of order to test the sorting. The 'spare' kind has neither a name nor
    // any dates, which covers an absent name and a count of 0. The p6 columns are filled only so
    // that the copy test can show they stay behind.
    run(db, R"sql(
UPDATE calendars SET ramadan_mode=1, summer_mode=2, p6_name='P6', p6_id=7 WHERE id=1;
INSERT INTO holiday_kinds(calendar_id,key,name,enabled) VALUES
  (1,'national','وطني',1),(1,'eid','عيد',0),(1,'spare',NULL,1);
INSERT INTO official_holidays(calendar_id,date,name,key) VALUES
  (1,46070,'العيد الوطني','national'),(1,46040,'عيد','eid'),(1,46041,'عيد','eid');
INSERT INTO holidays(calendar_id,date,name,kind) VALUES
  (1,46050,'رأس السنة','official'),(1,46060,NULL,'emergency'),(1,46055,'مطر','emergency'),
  (1,46052,NULL,'computed');
INSERT INTO ramadan_periods(calendar_id,start,days) VALUES (1,46080,30);
INSERT INTO calendars(id,name,weekend) VALUES (2,'جمعة وسبت','0000011');
)sql");
  }
};

TEST_F(CalendarStore, ViewOfEveryRule) {
  // Added in reverse order, with P-0 removed again, so the expected "P-1", "P-2" proves both the
  // sorting by code and the leaving out of removed projects.
  add_project("P-2");
  add_project("P-1");
  const std::int64_t gone = add_project("P-0");
  ASSERT_TRUE(soft_delete_project(db, gone));
  auto v = load_calendar_view(db, 1);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->name, "التقويم");
  EXPECT_FALSE(v->fri_sat);
  EXPECT_EQ(v->ramadan_mode, 1);
  EXPECT_EQ(v->summer_mode, 2);
  ASSERT_EQ(v->kinds.size(), 3u);  // insertion order, not key order
  EXPECT_EQ(v->kinds[1].key, "eid");
  EXPECT_FALSE(v->kinds[1].enabled);
  // The count covers both eid days even though the kind is disabled.
  EXPECT_EQ(v->kinds[1].count, 2);
  EXPECT_EQ(v->kinds[2].count, 0);
  EXPECT_FALSE(v->kinds[2].name);
  ASSERT_EQ(v->official.size(), 3u);
  EXPECT_EQ(v->official[0].date, 46040);
  EXPECT_EQ(v->official[0].key, "eid");
  EXPECT_EQ(v->fixed, (std::vector<int64_t>{46050, 46052}));
  ASSERT_EQ(v->emergency.size(), 2u);
  EXPECT_EQ(v->emergency[0].date, 46055);
  // Emergency days are read without a key column, so the key is absent, not an empty string.
  EXPECT_FALSE(v->emergency[0].key);
  // Entry 1 is day 46060, stored with a NULL name, which must stay absent in the view.
  EXPECT_FALSE(v->emergency[1].name);
  ASSERT_EQ(v->ramadan.size(), 1u);
  EXPECT_EQ(v->ramadan[0].days, 30u);
  EXPECT_EQ(v->projects, (std::vector<std::string>{"P-1", "P-2"}));

  // `built` is what the scheduler works around: the enabled kind's day, not
  // the disabled kind's, sorted, each day once.
  auto cal = load_work_calendar(db, 1);
  ASSERT_TRUE(cal);
  // Sorted but not stripped of repeats: the comparison with `built` holds only if the scheduler's
  // set has each day once as well.
  std::vector<int64_t> expected(cal->holidays.begin(), cal->holidays.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(v->built, expected);
  auto has = [&](int64_t d) { return std::binary_search(v->built.begin(), v->built.end(), d); };
  EXPECT_TRUE(has(46070));
  EXPECT_FALSE(has(46040));
  EXPECT_TRUE(has(46055));
  EXPECT_TRUE(std::is_sorted(v->built.begin(), v->built.end()));

  auto two = load_calendar_view(db, 2);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->fri_sat);
  EXPECT_TRUE(two->projects.empty());
  // Sunday joins Friday and Saturday as a day off. The calendar still has working weekdays, so it
  // loads, but it is no longer the plain Friday and Saturday weekend.
  run(db, "UPDATE calendars SET weekend='1000011' WHERE id=2");
  EXPECT_FALSE(load_calendar_view(db, 2)->fri_sat);
  EXPECT_EQ(error_of(load_calendar_view(db, 9)), "التقويم غير موجود");
}

// The removed P-2 must not add to the count, and calendar 1 is the default by its lower id.
TEST_F(CalendarStore, ListMarksTheDefaultAndCountsLiveProjects) {
  add_project("P-1");
  const std::int64_t gone = add_project("P-2");
  ASSERT_TRUE(soft_delete_project(db, gone));
  auto list = list_calendar_infos(db);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].is_default);
  EXPECT_EQ((*list)[0].projects, 1);
  EXPECT_FALSE((*list)[1].is_default);
  EXPECT_EQ((*list)[1].projects, 0);
}

TEST_F(CalendarStore, CopyTakesEveryRuleButTheP6Names) {
  auto id = copy_calendar(db, 1, "  نسخة  ");
  ASSERT_TRUE(id) << id.error();
  auto copy = load_calendar_view(db, *id);
  auto source = load_calendar_view(db, 1);
  ASSERT_TRUE(copy && source);
  EXPECT_EQ(copy->name, "نسخة");
  EXPECT_EQ(copy->kinds.size(), source->kinds.size());
  // The disabled state has to be copied too: every kind but eid is enabled.
  for (const HolidayKindView& k : copy->kinds) EXPECT_EQ(k.enabled, k.key != "eid") << k.key;
  EXPECT_EQ(copy->official.size(), 3u);
  EXPECT_EQ(copy->fixed, source->fixed);
  EXPECT_EQ(copy->emergency.size(), 2u);
  // Equal days off show that weekend, modes, periods and holiday rows work together in the copy as
  // they do in the source.
  EXPECT_EQ(copy->built, source->built);
  EXPECT_EQ(copy->ramadan_mode, 1);
  // ifnull turns both absent columns into a dash, so "--" means neither the name nor the id was
  // copied.
  EXPECT_EQ(cell(db, "SELECT ifnull(p6_name,'-')||ifnull(p6_id,'-') FROM calendars WHERE id=" +
                         std::to_string(*id)),
            "--");
}

TEST_F(CalendarStore, NameChecks) {
  std::string arabic60, arabic61;
  // Each letter is two bytes in UTF-8, so the accepted 60-letter name is 120 bytes long and would
  // fail a limit counted in bytes.
  for (int i = 0; i < 60; ++i) arabic60 += "ت";
  arabic61 = arabic60 + "ت";
  struct Case {
    std::string name;
    const char* error;  // null: accepted
  } cases[] = {
      {" \t ", "اكتب اسم التقويم"},
      {arabic61, "اسم التقويم طويل جداً (60 حرفاً بحد أقصى)"},
      {" جمعة وسبت ", "يوجد تقويم بالاسم «جمعة وسبت» بالفعل"},
      {arabic60, nullptr},
      {"جمعة وسبت2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken afresh for each case, because accepted names add calendars that stay in the database
    // for the cases after them.
    const std::string before = testing::database_dump(db);
    auto r = copy_calendar(db, 1, c.name);
    if (c.error) {
      ASSERT_FALSE(r);
      // The name with spaces around it is refused as a duplicate of calendar 2, which shows that
      // trimming comes before the comparison.
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(testing::database_dump(db), before);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  // A missing source with a good name creates nothing.
  const std::string before = testing::database_dump(db);
  EXPECT_EQ(error_of(copy_calendar(db, 77, "جديد")), "التقويم غير موجود");
  EXPECT_EQ(testing::database_dump(db), before);
}

TEST_F(CalendarStore, Rename) {
  // Accepted because the calendar's own row is left out of the duplicate test.
  EXPECT_TRUE(rename_calendar_row(db, 2, " جمعة وسبت "));  // its own name
  EXPECT_EQ(error_of(rename_calendar_row(db, 2, "التقويم")), "يوجد تقويم بالاسم «التقويم» بالفعل");
  // Frees the way for the next line: calendar 1 is now "friday", so "Friday" differs from it by
  // one letter's case only.
  ASSERT_TRUE(rename_calendar_row(db, 1, " friday "));
  EXPECT_TRUE(rename_calendar_row(db, 2, "Friday"));  // letter case counts
  EXPECT_EQ(rows(db, "SELECT name FROM calendars ORDER BY id"), "friday;Friday");
  // The name is checked before the calendar is looked for.
  EXPECT_EQ(error_of(rename_calendar_row(db, 9, " ")), "اكتب اسم التقويم");
  EXPECT_EQ(error_of(rename_calendar_row(db, 9, "x")), "التقويم غير موجود");
}

TEST_F(CalendarStore, Delete) {
  const std::int64_t p = add_project("P-1");
  // All projects now use calendar 2, so the refusal for calendar 1 below comes from its being the
  // default and not from being in use.
  run(db, "UPDATE projects SET calendar_id=2");
  EXPECT_EQ(error_of(delete_calendar_row(db, 1)), "لا يمكن حذف تقويم الشركة الافتراضي");
  add_project("P-2");
  run(db, "UPDATE projects SET calendar_id=2");
  EXPECT_EQ(error_of(delete_calendar_row(db, 2)),
            "التقويم مستخدم في 2 مشروع — انقل المشاريع لتقويم آخر أولاً");
  // Removed projects do not hold a calendar: they move to the default.
  ASSERT_TRUE(soft_delete_project(db, p));
  // Relies on the second project getting the id right after the first.
  ASSERT_TRUE(soft_delete_project(db, p + 1));
  ASSERT_TRUE(delete_calendar_row(db, 2));
  EXPECT_EQ(rows(db, "SELECT calendar_id FROM projects"), "1;1");
  // With no projects left on it, the second attempt passes the usage check and fails only when the
  // delete finds no row.
  EXPECT_EQ(error_of(delete_calendar_row(db, 2)), "التقويم غير موجود");
  auto id = copy_calendar(db, 1, "نسخة");
  ASSERT_TRUE(id);
  ASSERT_TRUE(delete_calendar_row(db, *id));
  EXPECT_EQ(count("SELECT count(*) FROM holidays WHERE calendar_id=" + std::to_string(*id)), 0);
  // The 3 kinds left are those of calendar 1, so deleting the copy took its own kinds with it and
  // no others.
  EXPECT_EQ(count("SELECT count(*) FROM holiday_kinds"), 3);
}

}  // namespace
}  // namespace orvel
