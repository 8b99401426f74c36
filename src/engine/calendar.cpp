/*
 * Counts the working days between two dates and steps from a date by a number of working days.
 * Counting uses whole-week arithmetic and takes any day numbers, while stepping walks day by day
 * inside the supported range. build_workday_index does that walk once and stores the days on both
 * sides of an anchor; day_at then answers by subscript and steps on past the lists. The index
 * points to the calendar, so changing the calendar afterwards would make listed and stepped days
 * disagree.
 */
#include "engine/calendar.h"

#include <limits>
#include <string>

#include "core/days.h"

namespace orvel {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Holidays are not considered: a calendar whose holidays cover its working days passes, and
// stepping then ends at the edge of the range.
bool has_working_weekday(const Weekend& weekend) {
  for (bool off : weekend) {
    if (!off) return true;
  }
  return false;
}

// Working days in [lo, hi], lo <= hi, by whole weeks plus the holidays inside.
__int128 count_working(const WorkCalendar& calendar, Day lo, Day hi) {
  __int128 span = static_cast<__int128>(hi) - lo + 1;
  if (span <= static_cast<__int128>(calendar.holidays.size()) + 7) {
    __int128 count = 0;
    // The exit test comes after the count so that d never moves past hi, which would overflow at
    // the largest Day.
    for (Day d = lo;; ++d) {
      if (is_working_day(calendar, d)) ++count;
      if (d == hi) break;
    }
    return count;
  }
  int per_week = 0;
  for (bool off : calendar.weekend) per_week += off ? 0 : 1;
  // Ten days from a Thursday with only Friday off: one whole week gives 6, and the 3 days left
  // start on a Thursday again and add 2, so 8.
  __int128 count = span / 7 * per_week;
  int rest = static_cast<int>(span % 7);
  int wd = weekday_index(lo);
  for (int i = 0; i < rest; ++i) {
    if (!calendar.weekend[(wd + i) % 7]) ++count;
  }
  for (Day h : calendar.holidays) {
    // A holiday on a weekend day was never counted, so it must not be taken off.
    if (h >= lo && h <= hi && !calendar.weekend[weekday_index(h)]) --count;
  }
  return count;
}

std::int64_t saturate(__int128 v) {
  if (v > kInt64Max) return kInt64Max;
  if (v < kInt64Min) return kInt64Min;
  return static_cast<std::int64_t>(v);
}

std::string out_of_range(Day day) { return "التاريخ خارج النطاق المدعوم: " + format_day(day); }

}  // namespace

// Inside the class the bare name would find this member, hence the orvel:: qualifier.
bool WorkCalendar::is_working_day(Day day) const { return orvel::is_working_day(*this, day); }

std::int64_t WorkCalendar::working_days(Day a, Day b) const {
  return orvel::working_days(*this, a, b);
}

int weekday_index(Day day) { return weekday(day); }

bool is_working_day(const WorkCalendar& calendar, Day day) {
  if (calendar.weekend[weekday_index(day)]) return false;
  return calendar.holidays.empty() || !calendar.holidays.contains(day);
}

std::int64_t working_days(const WorkCalendar& calendar, Day a, Day b) {
  // The ends are swapped because count_working needs lo <= hi. The sign changes in 128 bits,
  // before saturating, so it cannot overflow.
  if (b < a) return saturate(-count_working(calendar, b, a));
  return saturate(count_working(calendar, a, b));
}

Status check_calendar(const WorkCalendar& calendar) {
  if (!has_working_weekday(calendar.weekend)) {
    return fail("التقويم لا يحتوي على أي يوم عمل في الأسبوع");
  }
  return ok();
}

Status check_day(Day day) {
  if (day < kFirstSupportedDay || day > kLastSupportedDay) return fail(out_of_range(day));
  return ok();
}

Result<Day> add_working_days(const WorkCalendar& calendar, Day day, std::int64_t n) {
  // Negating the most negative n below would overflow. This return comes before the checks, so it
  // succeeds even for an unsupported day.
  if (n == 0 || n == kInt64Min) return day;
  ORVEL_TRY(check_calendar(calendar));
  ORVEL_TRY(check_day(day));
  const Day step = n > 0 ? 1 : -1;
  std::int64_t remaining = n > 0 ? n : -n;
  Day current = day;
  while (remaining > 0) {
    // Moving before testing leaves the starting day uncounted.
    current += step;
    if (current < kFirstSupportedDay || current > kLastSupportedDay) {
      return fail(out_of_range(current));
    }
    if (is_working_day(calendar, current)) --remaining;
  }
  return current;
}

WorkdayIndex build_workday_index(const WorkCalendar& calendar, Day anchor) {
  return build_workday_index(calendar, anchor, kIndexForwardDays, kIndexBackwardDays);
}

WorkdayIndex build_workday_index(const WorkCalendar& calendar, Day anchor, std::size_t forward,
                                 std::size_t backward) {
  WorkdayIndex index;
  index.calendar = &calendar;
  index.anchor = anchor;
  // One day outside either edge is allowed: a schedule starting on the first supported day is
  // anchored the day before it.
  if (!has_working_weekday(calendar.weekend) || anchor < kFirstSupportedDay - 1 ||
      anchor > kLastSupportedDay + 1) {
    return index;
  }
  const bool no_holidays = calendar.holidays.empty();
  index.forward.reserve(forward);
  int wd = weekday_index(anchor);
  for (Day d = anchor + 1; index.forward.size() < forward && d <= kLastSupportedDay; ++d) {
    // The weekday follows d, so it must advance before the continue.
    wd = wd == 6 ? 0 : wd + 1;
    if (calendar.weekend[wd]) continue;
    if (no_holidays || !calendar.holidays.contains(d)) index.forward.push_back(d);
  }
  index.backward.reserve(backward);
  wd = weekday_index(anchor);
  for (Day d = anchor - 1; index.backward.size() < backward && d >= kFirstSupportedDay; --d) {
    wd = wd == 0 ? 6 : wd - 1;
    if (calendar.weekend[wd]) continue;
    if (no_holidays || !calendar.holidays.contains(d)) index.backward.push_back(d);
  }
  return index;
}

Result<Day> day_at(const WorkdayIndex& index, std::int64_t k) {
  if (k == 0) return index.anchor;
  const auto fwd = static_cast<std::int64_t>(index.forward.size());
  const auto bwd = static_cast<std::int64_t>(index.backward.size());
  if (k >= 1 && k <= fwd) return index.forward[k - 1];
  if (k <= -1 && k >= -bwd) return index.backward[-k - 1];
  // A default-made index has no calendar to step with.
  if (index.calendar == nullptr) return fail(out_of_range(index.anchor));
  // Beyond a list: continue stepping from its last day, which is where
  // stepping from the anchor would have arrived.
  if (k > 0 && fwd > 0) return add_working_days(*index.calendar, index.forward.back(), k - fwd);
  // With 2000 days listed, offset -2500 leaves -500 to step.
  if (k < 0 && bwd > 0) return add_working_days(*index.calendar, index.backward.back(), k + bwd);
  return add_working_days(*index.calendar, index.anchor, k);
}

}  // namespace orvel
