/*
 * Tests moving one project to another calendar and rescheduling the projects of a calendar whose
 * rules changed. Each test starts from the seeded database plus a second calendar with a longer
 * weekend, adds projects, and in some cases calculates results first so that there is an old
 * finish to compare with. The returned finishes are checked against the rows in prj_results. Where
 * rescheduling fails, a dump of the database from before the call must equal one taken after it.
 */
#include "store/calendar_assign.h"

#include <gtest/gtest.h>

#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::cell;
using testing_edits::rows;

constexpr const char* kNoCalendar = "التقويم غير موجود";
constexpr const char* kNoProject = "المشروع غير موجود";

class CalendarAssign : public testing_support::SeededDb {
 protected:
  // The base SetUp runs first because the insert needs its open database. The explicit id 2 lets
  // the tests name this calendar directly.
  void SetUp() override {
    SeededDb::SetUp();
    // Calendar 1 (the fixture's) has Fridays off; calendar 2 Fridays and Saturdays.
    testing_edits::run(db,
                       "INSERT INTO calendars(id,name,weekend) VALUES (2,'جمعة وسبت','0000011')");
  }

  std::string calendar_of(std::int64_t project) {
    return cell(db, "SELECT calendar_id FROM projects WHERE id=" + std::to_string(project));
  }
  std::int64_t results(std::int64_t project) {
    return count("SELECT count(*) FROM prj_results WHERE project_id=" + std::to_string(project));
  }
};

TEST_F(CalendarAssign, MissingCalendarOrProjectIsRefusedBeforeAnyChange) {
  const std::int64_t p = add_project("P-1");
  const std::int64_t gone = add_project("P-2");
  // The literal id 2 is `gone`, the second project added; setting deleted_at makes it count as
  // missing although its row is still there.
  testing_edits::run(db, "UPDATE projects SET deleted_at=datetime('now') WHERE id=2");
  struct Case {
    std::int64_t project;
    std::int64_t calendar;
    const char* error;
  };
  const Case cases[] = {
      {p, 99, kNoCalendar},
      {999, 99, kNoCalendar},  // the calendar is checked before the project is read
      {gone, 2, kNoProject},
      {999, 2, kNoProject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.project) + " → " + std::to_string(c.calendar));
    auto r = assign_project_calendar(db, c.project, c.calendar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Both rows are listed, the deleted one too, so a refused call that had still switched the
  // calendar would show here.
  EXPECT_EQ(rows(db, "SELECT calendar_id FROM projects ORDER BY id"), "1;1");
  EXPECT_EQ(count("SELECT count(*) FROM prj_results"), 0);
}

TEST_F(CalendarAssign, SameCalendarStillReschedules) {
  const std::int64_t p = add_project("P-1");
  // A date far in the past makes the new updated_at visible. SQLite's datetime('now') counts whole
  // seconds, so a fresh timestamp could equal the one written by the call.
  testing_edits::run(db, "UPDATE projects SET updated_at='2000-01-01 00:00:00'");
  auto first = assign_project_calendar(db, p, 1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->code, "P-1");
  EXPECT_EQ(first->old_finish, std::nullopt);  // never scheduled before
  EXPECT_GT(results(p), 0);
  EXPECT_EQ(first->new_finish, count("SELECT max(finish) FROM prj_results"));
  EXPECT_NE(cell(db, "SELECT updated_at FROM projects"), "2000-01-01 00:00:00");

  auto again = assign_project_calendar(db, p, 1);
  ASSERT_TRUE(again) << again.error();
  // The second call finds the results stored by the first one, so its old finish is the first
  // call's new finish, and the unchanged calendar leads to the same day again.
  EXPECT_EQ(again->old_finish, first->new_finish);
  EXPECT_EQ(again->new_finish, first->new_finish);
}

TEST_F(CalendarAssign, SaturdaysOffMakeTheFinishLater) {
  const std::int64_t p = add_project("P-1");
  // Results must exist before the move; without them old_finish would be empty and there would be
  // nothing to compare.
  ASSERT_TRUE(recalc_project_results(db, p));
  // The schedule covers a whole week, so at least one Saturday.
  ASSERT_GE(count("SELECT max(finish)-min(start) FROM prj_results"), 6);
  auto moved = assign_project_calendar(db, p, 2);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(moved->old_finish);
  // Strictly later, because a Saturday inside the schedule was a working day under calendar 1 and
  // is off under calendar 2.
  EXPECT_GT(moved->new_finish, *moved->old_finish);
  EXPECT_EQ(calendar_of(p), "2");
  EXPECT_EQ(moved->new_finish, count("SELECT max(finish) FROM prj_results"));
}

TEST_F(CalendarAssign, FailedReschedulingChangesNothing) {
  const std::int64_t p = add_project("P-1");
  const std::int64_t dateless = add_project("P-2");
  ASSERT_TRUE(recalc_project_results(db, p));
  ASSERT_TRUE(recalc_project_results(db, dateless));
  // The dates go only after results were calculated, so the dump holds old results that a
  // half-done reschedule would have removed or replaced.
  testing_edits::run(db, "UPDATE projects SET start_date=NULL, footing_date=NULL WHERE id=2");
  // Calendar 3 cannot be loaded: one of its holidays has a text for a date.
  testing_edits::run(db,
                     "INSERT INTO calendars(id,name) VALUES (3,'تالف');"
                     "INSERT INTO official_holidays(calendar_id,date,name,key) "
                     "VALUES (3,'2026-02-25','العيد الوطني','national')");
  struct Case {
    std::int64_t project;
    std::int64_t calendar;
    std::string error;
  };
  // The first expected text comes from running the recalculation directly, so the assignment has
  // to pass that error on unchanged. That run happens before any dump is taken.
  const Case cases[] = {
      {dateless, 2, error_of(recalc_project_results(db, dateless))},
      {p, 3, "Invalid column type Text at index: 0, name: date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.project) + " → " + std::to_string(c.calendar));
    const std::string before = testing::database_dump(db);
    auto r = assign_project_calendar(db, c.project, c.calendar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(testing::database_dump(db), before);
  }
  EXPECT_EQ(calendar_of(p), "1");
}

TEST_F(CalendarAssign, CalendarEditReschedulesItsLiveProjectsByCode) {
  // B is added before A, so order by id and order by code differ and the list below can prove
  // which one is used.
  const std::int64_t b = add_project("B");
  const std::int64_t a = add_project("A");
  const std::int64_t gone = add_project("C");
  const std::int64_t elsewhere = add_project("D");
  // Only A gets earlier results; that is why A reports an old finish below and B reports none.
  ASSERT_TRUE(recalc_project_results(db, a));
  testing_edits::run(db, "UPDATE projects SET deleted_at=datetime('now') WHERE code='C'");
  testing_edits::run(db, "UPDATE projects SET calendar_id=2 WHERE code='D'");
  testing_edits::run(db, "UPDATE calendars SET weekend='0000011' WHERE id=1");

  auto list = recalc_calendar_projects(db, 1);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].project_id, a);
  EXPECT_TRUE((*list)[0].old_finish);
  EXPECT_GT((*list)[0].new_finish, *(*list)[0].old_finish);
  EXPECT_EQ((*list)[1].project_id, b);
  EXPECT_EQ((*list)[1].old_finish, std::nullopt);
  // Earlier results have no influence: A and B end on the same day although only A had been
  // scheduled before.
  EXPECT_EQ((*list)[1].new_finish, (*list)[0].new_finish);
  EXPECT_EQ(results(gone), 0);
  EXPECT_EQ(results(elsewhere), 0);

  // A calendar without projects, even one that does not exist, gives an empty list and not an
  // error.
  auto empty = recalc_calendar_projects(db, 99);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(CalendarAssign, CalendarEditIsAllOrNothing) {
  add_project("A");
  const std::int64_t b = add_project("B");
  const std::int64_t c = add_project("C");
  // C comes after B in code order and already has results, so the dump also covers a project that
  // the failed run never reached.
  ASSERT_TRUE(recalc_project_results(db, c));
  testing_edits::run(db, "UPDATE projects SET start_date=NULL WHERE code='B'");
  testing_edits::run(db, "UPDATE calendars SET weekend='0000011' WHERE id=1");
  const std::string before = testing::database_dump(db);
  auto r = recalc_calendar_projects(db, 1);
  // The error names the project that stopped the run: its code, a colon, then the text that
  // recalculating it alone gives.
  ASSERT_FALSE(r);
  // A was rescheduled before B failed; its new results go back with the rest.
  EXPECT_EQ(r.error(), "B: " + error_of(recalc_project_results(db, b)));
  // This dump is taken after the direct recalculation of B as well, so that failing call must
  // leave no trace either.
  EXPECT_EQ(testing::database_dump(db), before);
}

}  // namespace
}  // namespace orvel
