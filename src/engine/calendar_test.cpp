/*
 * Checks weekday numbering, signed counting, stepping and the offset index, mostly on the days
 * around Friday 6 June 2025. Where the results are too many to write out, one way of computing is
 * held against another: week arithmetic against a day-by-day walk, and the index against
 * add_working_days.
 */
#include "engine/calendar.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::friday_only;
using test::ymd;

// Day 1 is a Sunday, so day 0 is a Saturday. The negative days matter because a plain % would give
// a negative remainder there.
TEST(Weekday, CountsFromSundayOnDayOne) {
  struct Case {
    Day day;
    int weekday;
  };
  for (Case c : {Case{1, 0}, Case{0, 6}, Case{-1, 5}, Case{7, 6}, Case{8, 0}, Case{-7, 6},
                 Case{ymd(2025, 6, 6), 5}}) {
    EXPECT_EQ(weekday_index(c.day), c.weekday) << c.day;
  }
  // Which weekday this is does not matter, only that it stays a valid subscript for Weekend.
  const int extreme = weekday_index(std::numeric_limits<Day>::min());
  EXPECT_TRUE(extreme >= 0 && extreme <= 6);
}

TEST(WorkingDays, CountsBothEndsWithSign) {
  const Day thu = ymd(2025, 6, 5), fri = thu + 1, sat = thu + 2;
  WorkCalendar cal = friday_only();
  EXPECT_EQ(working_days(cal, thu, sat), 2);
  EXPECT_EQ(working_days(cal, sat, thu), -2);
  EXPECT_EQ(working_days(cal, fri, fri), 0);
  EXPECT_EQ(working_days(cal, thu, thu), 1);
  EXPECT_EQ(cal.working_days(thu, sat), 2);
  // A holiday inside the span is not counted; one on a Friday changes nothing.
  WorkCalendar hol = friday_only({sat, fri});
  // Of the four days Thursday to Sunday, the Friday is off anyway and the Saturday is a holiday,
  // which leaves 2.
  EXPECT_EQ(working_days(hol, thu, sat + 1), 2);
  EXPECT_FALSE(hol.is_working_day(sat));
}

TEST(WorkingDays, LongSpansAgreeWithTheDayByDayCount) {
  // The week arithmetic must match a plain walk, holidays on both kinds of days.
  WorkCalendar cal = friday_only();
  cal.weekend[6] = true;
  // Steps of 3 move through all seven weekdays, so holidays land on worked days and on days off.
  // The 134 holidays put the walking limit in count_working at 141 days: the span to a + 3 is
  // walked, the other three use the week arithmetic.
  for (Day d = ymd(2025, 1, 1); d < ymd(2025, 1, 1) + 400; d += 3) cal.holidays.insert(d);
  const Day a = ymd(2024, 12, 29);
  for (Day b : {a + 2000, a + 1500, a + 3, a - 2000}) {
    std::int64_t walk = 0;
    for (Day d = std::min(a, b); d <= std::max(a, b); ++d) walk += is_working_day(cal, d) ? 1 : 0;
    EXPECT_EQ(working_days(cal, a, b), b < a ? -walk : walk) << b;
  }
  // Extreme ends neither hang nor overflow.
  EXPECT_GT(working_days(cal, std::numeric_limits<Day>::min(), std::numeric_limits<Day>::max()), 0);
}

TEST(AddWorkingDays, StepsOverWeekendsAndHolidays) {
  const Day thu = ymd(2025, 6, 5), fri = thu + 1, sat = thu + 2;
  WorkCalendar cal = friday_only();
  EXPECT_EQ(add_working_days(cal, thu, 1), sat);
  EXPECT_EQ(add_working_days(cal, sat, -1), thu);
  EXPECT_EQ(add_working_days(cal, fri, 0), fri);
  // The Friday itself comes back although it is not worked, since nothing is stepped.
  EXPECT_EQ(add_working_days(cal, fri, std::numeric_limits<std::int64_t>::min()), fri);
  WorkCalendar hol = friday_only({sat});
  // Both the Friday and the Saturday holiday are passed over, so one step covers three days.
  EXPECT_EQ(add_working_days(hol, thu, 1), sat + 1);
  EXPECT_EQ(add_working_days(hol, sat + 1, -1), thu);
}

TEST(AddWorkingDays, RefusesWhatWouldNeverEnd) {
  WorkCalendar all_off;
  all_off.weekend.fill(true);
  EXPECT_EQ(add_working_days(all_off, ymd(2025, 1, 1), 1).error(),
            "التقويم لا يحتوي على أي يوم عمل في الأسبوع");
  EXPECT_TRUE(build_workday_index(all_off, ymd(2025, 1, 1)).forward.empty());
  WorkCalendar cal = friday_only();
  // The count exceeds the number of supported days by far, so only the range check can end this
  // walk.
  auto far = add_working_days(cal, ymd(2025, 1, 1), std::numeric_limits<std::int64_t>::max());
  ASSERT_FALSE(far.has_value());
  EXPECT_TRUE(far.error().starts_with("التاريخ خارج النطاق المدعوم")) << far.error();
  // This start is refused before any step; the next one leaves the range on its first step.
  EXPECT_FALSE(add_working_days(cal, std::numeric_limits<Day>::max(), 1).has_value());
  EXPECT_FALSE(add_working_days(cal, kLastSupportedDay, 1).has_value());
}

TEST(WorkdayIndex, GivesOffsetsAroundTheAnchor) {
  const Day start = ymd(2025, 6, 7);  // a Saturday, made a holiday
  WorkCalendar cal = friday_only({start});
  // Anchored on the day before the start, as build_schedule does, so that offset 1 is the first
  // day work can fall on.
  WorkdayIndex idx = build_workday_index(cal, start - 1);
  EXPECT_EQ(idx.forward.size(), kIndexForwardDays);
  EXPECT_EQ(idx.backward.size(), kIndexBackwardDays);
  EXPECT_EQ(day_at(idx, 0), start - 1);
  EXPECT_EQ(day_at(idx, 1), start + 1);   // first worked day after the holiday
  EXPECT_EQ(day_at(idx, -1), start - 2);  // Thursday before the Friday anchor
  // One past the forward list, and below 500 past the backward one, so both answers come from
  // stepping on.
  EXPECT_EQ(day_at(idx, 6001), add_working_days(cal, start - 1, 6001));
  EXPECT_EQ(day_at(idx, -2500), add_working_days(cal, start - 1, -2500));
  // Offsets 1 and 3 are read from the list, 4 and 100 step on from its last day, and -3 steps from
  // the anchor because nothing is listed backward.
  WorkdayIndex small = build_workday_index(cal, start - 1, 3, 0);
  for (std::int64_t k : {-3, 1, 3, 4, 100}) {
    EXPECT_EQ(day_at(small, k), day_at(idx, k)) << k;
  }
}

}  // namespace
}  // namespace orvel
