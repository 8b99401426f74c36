// Loading a stored working calendar for the engine: its holiday rules from
// the five calendar tables, and the WorkCalendar built from them and the
// calendar's weekend text. Nothing is cached; every call reads afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "engine/model.h"

namespace orvel {

// Runs `sql` with the calendar id as its one parameter; column 0 of every
// row as a day number, in the query's order.
Result<std::vector<Day>> query_day_list(sql::Connection& conn, std::string_view sql,
                                        std::int64_t calendar_id);

// The rules of one calendar. An unknown id fails with "Query returned no rows".
Result<HolidayRules> load_holiday_rules(sql::Connection& conn, std::int64_t calendar_id);

// The weekend flags and the holiday days of one calendar. A weekend text
// that leaves no working weekday is refused.
Result<WorkCalendar> load_work_calendar(sql::Connection& conn, std::int64_t calendar_id);

// Seven characters, Sunday first; the i-th character "1" makes that day off.
// Missing characters are working days; characters after the seventh are ignored.
Weekend weekend_from_text(std::string_view text);

Result<std::string> query_weekend(sql::Connection& conn, std::int64_t calendar_id);
Result<std::int64_t> query_ramadan_mode(sql::Connection& conn, std::int64_t calendar_id);
Result<std::int64_t> query_summer_mode(sql::Connection& conn, std::int64_t calendar_id);

// A stored mode number: 1 Quarter, 2 Half, anything else Normal.
ReductionMode reduction_mode_from_code(std::int64_t code);

}  // namespace orvel
