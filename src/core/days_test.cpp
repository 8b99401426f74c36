/*
 * Checks day-number conversions against fixed anchors, against a calendar stepped forward one day
 * at a time, and at both ends of the 64-bit range, then checks the clock texts. The anchors pin
 * absolute values, while the stepped walk and the round trips would show a gap or a jump between
 * them. The time tests share a fixture because TZ belongs to the whole process: a test may change
 * it freely, and the value found at the start is put back afterwards.
 */
#include "core/days.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace orvel {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One row drives five checks, so its fields must agree with each other: text is both the exact
// output expected from format_day and the input given to parse_day. Neighbouring rows mark edges.
// Days -693960 and -693594 are the last days of years -1 and 0, and their distance of 366 shows
// that year 0 is a leap year. Day 2958466 is where the year grows to five digits.
struct KnownDay {
  std::int64_t day;
  Ymd date;
  const char* text;
  int weekday;
};

// Anchors checked against independent calendars.
const KnownDay kKnownDays[] = {
    {0, {1899, 12, 30}, "1899-12-30", 6},
    {1, {1899, 12, 31}, "1899-12-31", 0},
    {-1, {1899, 12, 29}, "1899-12-29", 5},
    {2, {1900, 1, 1}, "1900-01-01", 1},
    {32, {1900, 1, 31}, "1900-01-31", 3},
    {60, {1900, 2, 28}, "1900-02-28", 3},  // 1900 is not a leap year
    {61, {1900, 3, 1}, "1900-03-01", 4},
    {25569, {1970, 1, 1}, "1970-01-01", 4},
    {36585, {2000, 2, 29}, "2000-02-29", 2},  // 2000 is
    {45000, {2023, 3, 15}, "2023-03-15", 3},
    {45717, {2025, 3, 1}, "2025-03-01", 6},
    {46071, {2026, 2, 18}, "2026-02-18", 3},
    {2958465, {9999, 12, 31}, "9999-12-31", 5},
    {2958466, {10000, 1, 1}, "10000-01-01", 6},
    {-693593, {1, 1, 1}, "0001-01-01", 1},
    {-693899, {0, 3, 1}, "0000-03-01", 3},
    {-693594, {0, 12, 31}, "0000-12-31", 0},
    {-693960, {-1, 12, 31}, "-0001-12-31", 5},
};

TEST(Days, KnownDaysConvertBothWays) {
  for (const auto& k : kKnownDays) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(ymd_from_day(k.day), k.date);
    EXPECT_EQ(format_day(k.day), k.text);
    EXPECT_EQ(weekday(k.day), k.weekday);
    EXPECT_EQ(day_from_ymd(k.date.year, k.date.month, k.date.day), k.day);
    EXPECT_EQ(parse_day(k.text), k.day);
  }
}

TEST(Days, ConsecutiveDaysAreConsecutiveDates) {
  // Over several thousand years around day 0, each day number is the day
  // after the previous one, and every date converts back to its number.
  Ymd prev = ymd_from_day(-1'000'001);
  // The walk starts one day after prev, so the first pass already has a date to step from. ASSERT
  // is used in the loop because one wrong day would otherwise repeat its message through up to
  // three million passes.
  for (std::int64_t d = -1'000'000; d <= 2'000'000; ++d) {
    const Ymd cur = ymd_from_day(d);
    Ymd expect = prev;
    // Steps the calendar by hand, using only days_in_month, so ymd_from_day is not compared with
    // itself. From 1900-02-28 the day becomes 29, exceeds 28, and the date turns to 1900-03-01;
    // from December 31 the month reaches 13 and carries into the next year.
    if (++expect.day > days_in_month(expect.year, expect.month)) {
      expect.day = 1;
      if (++expect.month > 12) {
        expect.month = 1;
        ++expect.year;
      }
    }
    ASSERT_EQ(cur, expect) << "day " << d;
    ASSERT_EQ(day_from_ymd(cur.year, cur.month, cur.day), d);
    // C++ remainders take the sign of the dividend, so 7 is added before the second modulo. For d
    // = -1, -2 % 7 is -2, plus 7 gives 5, a Friday.
    ASSERT_EQ(weekday(d), ((d - 1) % 7 + 7) % 7);
    prev = cur;
  }
}

TEST(Days, WholeInt64RangeRoundTrips) {
  for (std::int64_t d : {kMin, kMin + 1, kMin / 2, kMax / 2, kMax - 1, kMax}) {
    SCOPED_TRACE(d);
    const Ymd date = ymd_from_day(d);
    EXPECT_EQ(day_from_ymd(date.year, date.month, date.day), d);
    // Years here run to 17 digits, some of them negative, so this also covers long years and the
    // leading "-" in both directions.
    EXPECT_EQ(parse_day(format_day(d)), d);
    EXPECT_GE(weekday(d), 0);
    EXPECT_LE(weekday(d), 6);
  }
  // The usual d - 1 would overflow at kMin. Adding 13 has the same effect modulo 7 as subtracting
  // 1, and keeps the sum positive: kMin % 7 is -1, plus 13 is 12, and 12 % 7 is 5.
  EXPECT_EQ(weekday(kMin), ((kMin % 7) + 13) % 7);
}

TEST(Days, InvalidAndOutOfRangeDatesFail) {
  struct Case {
    std::int64_t y, m, d;
    // Null marks a date that exists but whose day number does not fit; then only the start of the
    // message is compared.
    const char* error;
  };
  // The last row takes the year after the one holding day kMax, so its January 1 is the nearest
  // one beyond the range, whereas the kMax and kMin years lie far outside it.
  const Case cases[] = {
      {2023, 2, 29, "invalid date: 2023-2-29"},
      {1900, 2, 29, "invalid date: 1900-2-29"},
      {2024, 4, 31, "invalid date: 2024-4-31"},
      {2024, 0, 1, "invalid date: 2024-0-1"},
      {2024, 13, 1, "invalid date: 2024-13-1"},
      {2024, 1, 0, "invalid date: 2024-1-0"},
      {2024, 1, -5, "invalid date: 2024-1--5"},
      {kMax, 1, 1, nullptr},
      {kMin, 1, 1, nullptr},
      {ymd_from_day(kMax).year + 1, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto r = day_from_ymd(c.y, c.m, c.d);
    ASSERT_FALSE(r.has_value()) << c.y << "-" << c.m << "-" << c.d;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.error().starts_with("date out of range: ")) << r.error();
    }
  }
  EXPECT_TRUE(day_from_ymd(2024, 2, 29).has_value());
  EXPECT_TRUE(day_from_ymd(2000, 2, 29).has_value());
}

TEST(Days, ParseRejectsOtherForms) {
  // Each text breaks one part of the form or names a date that does not exist. The non-ASCII
  // digits must not count as digits, and the twenty-digit year has the right shape but does not
  // fit in 64 bits.
  const char* bad[] = {"",
                       "2024-1-05",
                       "2024-01-5",
                       "24-01-05",
                       "2024/01/05",
                       "2024-01-05 ",
                       " 2024-01-05",
                       "2024-01-05T00:00",
                       "+2024-01-05",
                       "2024-02-30",
                       "2024-13-01",
                       "2024-00-10",
                       "2024-01-00",
                       "２٠٢٤-01-05",
                       "٢٠٢٤-٠١-٠٥",
                       "--2024-01-05",
                       "99999999999999999999-01-01",
                       "2024-0a-01",
                       "2024-01-05\n"};
  for (const char* text : bad) {
    auto r = parse_day(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("invalid date text: ") + text);
    }
  }
  // Four digits is a minimum for the year, not a fixed width.
  EXPECT_EQ(parse_day("12345-06-07"), day_from_ymd(12345, 6, 7));
}

// Sets TZ for one test and puts the old value back afterwards.
class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer getenv returned. An
    // unset TZ leaves saved_ empty, which differs from a TZ set to an empty string, and TearDown
    // restores each case as it was.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  // Changes only the environment, without tzset, so the local-time functions must notice the new
  // TZ themselves on their next call.
  static void use(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(TimeZone, UtcAndOffsetTexts) {
  struct Case {
    std::int64_t seconds, offset;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00"},
      {-1, 0, "1969-12-31 23:59:59"},
      {1740837909, 0, "2025-03-01 14:05:09"},
      {1740837909, 3 * 3600, "2025-03-01 17:05:09"},
      {1740837909, 10 * 3600, "2025-03-02 00:05:09"},
      {1740837909, -15 * 3600, "2025-02-28 23:05:09"},
      {253402300799, 0, "9999-12-31 23:59:59"},
      {-62135596800, 0, "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offset_time_text(c.seconds, c.offset), c.text);
    if (c.offset == 0) {
      EXPECT_EQ(utc_time_text(c.seconds), c.text);
    }
  }
  EXPECT_EQ(day_from_unix_seconds(0), kUnixEpochDay);
  // One second before the epoch belongs to the previous day, so the division must round down;
  // rounding toward zero would give day 25569 instead of 25568.
  EXPECT_EQ(day_from_unix_seconds(-1), kUnixEpochDay - 1);
  EXPECT_EQ(day_from_unix_seconds(1740837909, 10 * 3600), 45718);
  // Extremes neither crash nor overflow.
  EXPECT_FALSE(offset_time_text(kMax, kMax).empty());
  EXPECT_FALSE(offset_time_text(kMin, kMin).empty());
}

TEST_F(TimeZone, LocalTextFollowsTz) {
  use("Asia/Kuwait");  // +03:00 all year
  EXPECT_EQ(local_time_text(0), "1970-01-01 03:00:00");
  EXPECT_EQ(local_time_text(1740837909), "2025-03-01 17:05:09");
  // A zone with summer time, written as a rule so no zone files are needed.
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  // In a POSIX rule the sign is reversed, so CET-1 is one hour east of UTC. March 1 comes before
  // the last Sunday of March and gets +1 hour (14:05 to 15:05); July 1 is in summer time and gets
  // +2 (12:00 to 14:00).
  EXPECT_EQ(local_time_text(1740837909), "2025-03-01 15:05:09");
  EXPECT_EQ(local_time_text(1751371200), "2025-07-01 14:00:00");
  use("UTC0");
  EXPECT_EQ(local_time_text(1740837909), utc_time_text(1740837909));
  // A moment the C library cannot represent falls back to UTC.
  EXPECT_EQ(local_time_text(kMax), utc_time_text(kMax));
}

TEST_F(TimeZone, NowTextsHaveTheStoredForm) {
  use("Asia/Kuwait");
  for (const std::string& text : {now_utc_text(), now_local_text()}) {
    // Ten characters of date, a space and eight of time. This must stop the test on failure, since
    // the checks below index up to position 16.
    ASSERT_EQ(text.size(), 19u) << text;
    EXPECT_TRUE(parse_day(text.substr(0, 10)).has_value()) << text;
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
  }
  // today must be read before expect: the clock then moves only forward between them, and the
  // difference can be 0 or 1 but not -1.
  const std::int64_t today = today_local_day();
  const std::int64_t expect = day_from_unix_seconds(now_unix_seconds(), 3 * 3600);
  EXPECT_LE(expect - today, 1);  // the clock may pass midnight between calls
  EXPECT_GE(expect - today, 0);
}

}  // namespace
}  // namespace orvel
