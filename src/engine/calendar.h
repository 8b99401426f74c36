// The working calendar: which weekdays are off and which single days are
// holidays, with the working-day arithmetic every schedule is dated through.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "engine/model.h"

namespace orvel {

// Seven flags, Sunday first; true = that weekday is not worked.
using Weekend = std::array<bool, 7>;

// The day numbers the engine accepts as dates: 0001-01-01 to 9999-12-31.
inline constexpr Day kFirstSupportedDay = -693593;
inline constexpr Day kLastSupportedDay = 2958465;

struct WorkCalendar {
  Weekend weekend{};
  std::unordered_set<Day> holidays;

  bool is_working_day(Day day) const;
  std::int64_t working_days(Day a, Day b) const;
};

// 0 = Sunday ... 6 = Saturday, for any day number.
int weekday_index(Day day);

// Not a weekend day and not a holiday.
bool is_working_day(const WorkCalendar& calendar, Day day);

// Working days from a to b, both ends counted; negative when b is before a.
// Never fails; costs the smaller of the span and the number of holidays.
std::int64_t working_days(const WorkCalendar& calendar, Day a, Day b);

// Fails unless at least one weekday is worked.
Status check_calendar(const WorkCalendar& calendar);

// Fails when `day` is outside the supported range.
Status check_day(Day day);

// n = 0 (or the most negative n): the day itself. Otherwise the |n|-th working
// day strictly after (n > 0) or before (n < 0) the day. Fails, instead of
// walking forever, on a calendar without working weekdays or when the answer
// would leave the supported range.
Result<Day> add_working_days(const WorkCalendar& calendar, Day day, std::int64_t n);

// A lookup that turns schedule offsets into dates: offset k >= 1 is the k-th
// working day after the anchor, 0 the anchor, k <= -1 the -k-th working day
// before it.
struct WorkdayIndex {
  std::vector<Day> forward;   // working days after the anchor, ascending
  std::vector<Day> backward;  // working days before the anchor, descending
  const WorkCalendar* calendar = nullptr;
  Day anchor = 0;
};

inline constexpr std::size_t kIndexForwardDays = 6000;
inline constexpr std::size_t kIndexBackwardDays = 2000;

// The index with up to 6000 working days after and 2000 before the anchor.
// The lists stop early at the edges of the supported range, and are empty for
// a calendar without working weekdays. The calendar must outlive the index.
WorkdayIndex build_workday_index(const WorkCalendar& calendar, Day anchor);

// The same lookup with room for exactly the given number of days each way
// (clipped at the supported range).
WorkdayIndex build_workday_index(const WorkCalendar& calendar, Day anchor, std::size_t forward,
                                 std::size_t backward);

// The day of offset k; beyond the lists it steps on as add_working_days does.
Result<Day> day_at(const WorkdayIndex& index, std::int64_t k);

}  // namespace orvel
