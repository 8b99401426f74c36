/*
 * Checks the holiday rules against an independent count. The helpers build and listed unwrap the
 * sorted set and the grouped list, while every_nth_worked recomputes the expected thinned days by
 * walking a period day by day. Tests that expect an error call the entry points directly and read
 * the message.
 */
#include "engine/holidays.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::ymd;

Weekend friday_weekend() {
  Weekend w{};
  w[5] = true;
  return w;
}

// EXPECT is used because ASSERT needs a function returning void. After a failure the helper hands
// back an empty list, so the calling test goes on.
std::vector<Day> build(const HolidayRules& rules, const Weekend& w = friday_weekend()) {
  auto days = build_calendar(rules, w);
  EXPECT_TRUE(days.has_value()) << days.error();
  return days.value_or(std::vector<Day>{});
}

std::vector<Day> listed(const HolidayRules& rules, const Weekend& w = friday_weekend()) {
  auto days = holiday_days(rules, w);
  EXPECT_TRUE(days.has_value()) << days.error();
  return days.value_or(std::vector<Day>{});
}

// The n-th, 2n-th, ... non-Friday days of [first, first + days).
std::vector<Day> every_nth_worked(Day first, int days, int n) {
  std::vector<Day> out;
  int count = 0;
  for (Day d = first; d < first + days; ++d) {
    if (weekday_index(d) == 5) continue;
    // The count goes up before the test, so the first worked day is number 1. With n = 4 from
    // Saturday 1 March 2025, the first day taken is Tuesday 4 March.
    if (++count % n == 0) out.push_back(d);
  }
  return out;
}

TEST(BuildCalendar, FixedAndOfficialDays) {
  const Day a = ymd(2025, 3, 10), b = ymd(2025, 2, 1), eid = ymd(2025, 3, 30);
  HolidayRules rules;
  rules.fixed = {a, b};
  EXPECT_EQ(build(rules), (std::vector<Day>{b, a}));
  EXPECT_TRUE(listed(rules).empty());

  rules.official = {{eid, "Eid", "EF"}, {a, "On a fixed day", "EF"}};
  EXPECT_EQ(build(rules), (std::vector<Day>{b, a}));  // key not enabled
  rules.enabled_keys = {"EF"};
  EXPECT_EQ(build(rules), (std::vector<Day>{b, a, eid}));
  EXPECT_EQ(listed(rules), (std::vector<Day>{eid}));  // the fixed one is never listed
}

TEST(BuildCalendar, RamadanThinning) {
  const Day sat = ymd(2025, 3, 1);  // a Saturday
  ASSERT_EQ(weekday_index(sat), 6);
  struct Case {
    ReductionMode mode;
    int step;
    std::size_t count;
  };
  for (Case c : {Case{ReductionMode::Quarter, 4, 6}, Case{ReductionMode::Half, 2, 13}}) {
    HolidayRules rules;
    rules.ramadan = {{sat, 30}};
    rules.ramadan_mode = c.mode;
    const std::vector<Day> expected = every_nth_worked(sat, 30, c.step);
    // Thirty days from a Saturday hold 4 Fridays, which leaves 26 worked days: 26 / 4 gives 6 and
    // 26 / 2 gives 13. The fixed numbers keep the helper itself in check.
    EXPECT_EQ(expected.size(), c.count);
    EXPECT_EQ(build(rules), expected);
    EXPECT_EQ(listed(rules), expected);
    // A fixed holiday inside the period does not shift the count.
    rules.fixed = {sat};  // the first worked day, never thinned
    std::vector<Day> with_fixed = expected;
    // Number 1 of the count is no multiple of 2 or 4, and sat precedes every expected day, so
    // inserting it in front keeps the list sorted without repeats.
    with_fixed.insert(with_fixed.begin(), sat);
    EXPECT_EQ(build(rules), with_fixed);
  }
  HolidayRules normal;
  normal.ramadan = {{sat, 30}};
  EXPECT_TRUE(build(normal).empty());
}

TEST(BuildCalendar, SummerThinningCoversOnly2025To2045) {
  const std::vector<Day> summer = summer_off_days(ReductionMode::Quarter, friday_weekend());
  const Day june = ymd(2025, 6, 1), aug = ymd(2025, 8, 31);
  std::vector<Day> in_2025;
  std::copy_if(summer.begin(), summer.end(), std::back_inserter(in_2025),
               [&](Day d) { return d <= aug; });
  EXPECT_EQ(in_2025, every_nth_worked(june, static_cast<int>(aug - june + 1), 4));
  EXPECT_EQ(summer.front(), in_2025.front());
  EXPECT_GE(summer.front(), june);
  EXPECT_LE(summer.back(), ymd(2045, 8, 31));
  EXPECT_GE(summer.back(), ymd(2045, 6, 1));
  EXPECT_TRUE(std::is_sorted(summer.begin(), summer.end()));
  // The count starts again each year on 1 June.
  const Day june26 = ymd(2026, 6, 1);
  auto first26 = std::find_if(summer.begin(), summer.end(), [&](Day d) { return d >= june26; });
  // 1 June 2026 is a Monday, so the answer is Thursday 4 June. Summer 2025 has 79 worked days; a
  // count carried over would reach 80 on 1 June and take that day instead.
  EXPECT_EQ(*first26, every_nth_worked(june26, 10, 4).front());
  EXPECT_TRUE(summer_off_days(ReductionMode::Normal, friday_weekend()).empty());
}

TEST(HolidayDays, GroupsByOriginAndListsEachDayOnce) {
  const Day sat = ymd(2025, 3, 1);
  HolidayRules rules;
  rules.ramadan = {{sat, 30}};
  rules.ramadan_mode = ReductionMode::Quarter;
  const std::vector<Day> ramadan = every_nth_worked(sat, 30, 4);
  const Day official = ymd(2025, 12, 1), emergency = ymd(2025, 1, 5);
  rules.official = {{official, "National day", "ND"}};
  rules.enabled_keys = {"ND"};
  rules.emergency = {emergency, ramadan[0]};  // the second is also a Ramadan day
  rules.summer_mode = ReductionMode::Half;

  const std::vector<Day> built = build(rules);
  EXPECT_EQ(std::count(built.begin(), built.end(), ramadan[0]), 1);
  EXPECT_TRUE(std::is_sorted(built.begin(), built.end()));

  const std::vector<Day> list = listed(rules);
  // With no fixed dates, list and set must match in size, so a day listed under two origins would
  // show here. ASSERT also stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(list.size(), built.size());
  EXPECT_EQ(list[0], official);
  EXPECT_TRUE(std::equal(ramadan.begin(), ramadan.end(), list.begin() + 1));
  const std::vector<Day> summer = summer_off_days(ReductionMode::Half, friday_weekend());
  EXPECT_TRUE(std::equal(summer.begin(), summer.end(), list.begin() + 1 + ramadan.size()));
  // The second emergency day is already listed under Ramadan, so the first one ends the list.
  EXPECT_EQ(list.back(), emergency);
}

TEST(BuildCalendar, RefusesAbsurdRamadanPeriods) {
  HolidayRules rules;
  rules.ramadan_mode = ReductionMode::Half;
  rules.ramadan = {{ymd(2025, 3, 1), 4000000000u}};
  auto long_period = build_calendar(rules, friday_weekend());
  ASSERT_FALSE(long_period.has_value());
  EXPECT_EQ(long_period.error(), "فترة رمضان طويلة جداً: 4000000000 يوم");
  EXPECT_FALSE(holiday_days(rules, friday_weekend()).has_value());

  // The start is valid and 30 days is within the length limit, but the period ends 24 days past
  // the supported range, so the range check must answer.
  rules.ramadan = {{kLastSupportedDay - 5, 30}};
  auto late = build_calendar(rules, friday_weekend());
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("التاريخ خارج النطاق المدعوم")) << late.error();

  // A week with no working day thins nothing and still ends.
  Weekend all_off;
  all_off.fill(true);
  rules.ramadan = {{ymd(2025, 3, 1), 30}};
  rules.summer_mode = ReductionMode::Quarter;
  EXPECT_TRUE(build(rules, all_off).empty());
}

}  // namespace
}  // namespace orvel
