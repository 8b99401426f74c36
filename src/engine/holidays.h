// Turns a calendar's holiday rules into its non-working days.
#pragma once

#include <vector>

#include "core/result.h"
#include "engine/calendar.h"
#include "engine/model.h"

namespace orvel {

// Every non-working day the rules produce (fixed, official of enabled kinds,
// Ramadan and summer thinning, emergency), ascending, without repeats. The
// holiday set of a WorkCalendar. Fails on a Ramadan period that is absurdly
// long or lies outside the supported range.
Result<std::vector<Day>> build_calendar(const HolidayRules& rules, const Weekend& weekend);

// The summer thinning days of 1 June to 31 August, 2025 to 2045, ascending.
std::vector<Day> summer_off_days(ReductionMode mode, const Weekend& weekend);

// The days of build_calendar minus the fixed dates, grouped by origin:
// official holidays (rule order), Ramadan thinning (period order), summer
// thinning (ascending), emergency days (rule order). Not sorted as a whole.
Result<std::vector<Day>> holiday_days(const HolidayRules& rules, const Weekend& weekend);

// Longest Ramadan period accepted, in days.
inline constexpr std::uint32_t kMaxRamadanDays = 366;

}  // namespace orvel
