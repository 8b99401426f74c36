// Dates and calendars for the engine's tests.
#pragma once

#include "core/days.h"
#include "engine/calendar.h"
#include "engine/model.h"

namespace orvel::test {

inline Day ymd(int y, int m, int d) { return *day_from_ymd(y, m, d); }

// A calendar with Friday as the only weekend day.
inline WorkCalendar friday_only(std::unordered_set<Day> holidays = {}) {
  WorkCalendar c;
  c.weekend[5] = true;
  c.holidays = std::move(holidays);
  return c;
}

}  // namespace orvel::test
