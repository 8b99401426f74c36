#include "engine/holidays.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace orvel {
namespace {

// 0 for Normal, else the n-th working day that is taken off.
int thinning_step(ReductionMode mode) {
  switch (mode) {
    case ReductionMode::Quarter:
      return 4;
    case ReductionMode::Half:
      return 2;
    case ReductionMode::Normal:
      break;
  }
  return 0;
}

// Appends the days of [first, last] that thin the period: every step-th day
// that is not a weekend day, counted from `first`. Holidays are counted as
// working days here, so the count only looks at the weekend. One pass.
void add_thinning(Day first, Day last, int step, const Weekend& weekend, std::vector<Day>& out) {
  if (step == 0) return;
  const unsigned low_bits = static_cast<unsigned>(step - 1);
  std::uint64_t count = 0;
  int wd = weekday_index(first);
  for (Day d = first; d <= last; ++d, wd = wd == 6 ? 0 : wd + 1) {
    if (weekend[wd]) continue;
    ++count;
    if ((count & low_bits) == 0) out.push_back(d);
  }
}

Day first_of_june(std::int64_t y) { return 365 * y + y / 4 - y / 100 + y / 400 - 693807; }
Day last_of_august(std::int64_t y) { return 365 * y + y / 4 - y / 100 + y / 400 - 693716; }

Result<std::vector<Day>> ramadan_off_days(const HolidayRules& rules, const Weekend& weekend) {
  std::vector<Day> out;
  const int step = thinning_step(rules.ramadan_mode);
  for (const RamadanPeriod& p : rules.ramadan) {
    if (p.days > kMaxRamadanDays) {
      return fail("فترة رمضان طويلة جداً: " + std::to_string(p.days) + " يوم");
    }
    if (p.days == 0) continue;
    ORVEL_TRY(check_day(p.start));
    ORVEL_TRY(check_day(p.start + p.days - 1));
    add_thinning(p.start, p.start + p.days - 1, step, weekend, out);
  }
  return out;
}

}  // namespace

std::vector<Day> summer_off_days(ReductionMode mode, const Weekend& weekend) {
  std::vector<Day> out;
  const int step = thinning_step(mode);
  if (step == 0) return out;
  for (std::int64_t y = 2025; y <= 2045; ++y) {
    add_thinning(first_of_june(y), last_of_august(y), step, weekend, out);
  }
  return out;
}

Result<std::vector<Day>> build_calendar(const HolidayRules& rules, const Weekend& weekend) {
  auto ramadan = ramadan_off_days(rules, weekend);
  if (!ramadan) return fail(ramadan.error());
  std::vector<Day> days = std::move(*ramadan);
  days.insert(days.end(), rules.fixed.begin(), rules.fixed.end());
  for (const OfficialHoliday& h : rules.official) {
    if (rules.enabled_keys.contains(h.key)) days.push_back(h.date);
  }
  std::vector<Day> summer = summer_off_days(rules.summer_mode, weekend);
  days.insert(days.end(), summer.begin(), summer.end());
  days.insert(days.end(), rules.emergency.begin(), rules.emergency.end());
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

Result<std::vector<Day>> holiday_days(const HolidayRules& rules, const Weekend& weekend) {
  // Every candidate below is one of the days build_calendar gives, so taking
  // each once, fixed dates excluded, yields exactly that set minus the fixed.
  auto ramadan = ramadan_off_days(rules, weekend);
  if (!ramadan) return fail(ramadan.error());
  std::unordered_set<Day> taken(rules.fixed.begin(), rules.fixed.end());
  std::vector<Day> out;
  auto take = [&](Day d) {
    if (taken.insert(d).second) out.push_back(d);
  };
  for (const OfficialHoliday& h : rules.official) {
    if (rules.enabled_keys.contains(h.key)) take(h.date);
  }
  for (Day d : *ramadan) take(d);
  for (Day d : summer_off_days(rules.summer_mode, weekend)) take(d);
  for (Day d : rules.emergency) take(d);
  return out;
}

}  // namespace orvel
