// The office's working calendars as the calendar screen sees them: the list,
// the full view of one calendar, copying under a new name, renaming and
// deleting. The calendar with the lowest id is the company's default: it can
// never be deleted, nor can a calendar that live projects still use. None of
// these writes an audit row; the commands do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/calendar.h"

namespace orvel {

inline constexpr std::string_view kCalendarMissing = "التقويم غير موجود";

// Nothing when the calendar exists; kCalendarMissing when it does not.
Status require_calendar(sql::Connection& db, std::int64_t calendar_id);

// Every calendar by id, with its count of live projects.
Result<std::vector<CalendarListItem>> list_calendar_infos(sql::Connection& db);

// One calendar in full: rules, official and emergency days, and `built`,
// every day off its projects are scheduled around.
Result<CalendarView> load_calendar_view(sql::Connection& db, std::int64_t calendar_id);

// The trimmed name when it is not empty, at most 60 characters and not
// another calendar's (`except` is left out of that test).
Result<std::string> check_calendar_name(sql::Connection& db, std::string_view name,
                                        std::optional<std::int64_t> except);

// A new calendar with the source's weekend, modes and every holiday row, in
// one transaction (part of the caller's when one is open); answers its id.
Result<std::int64_t> copy_calendar(sql::Connection& db, std::int64_t source_id,
                                   std::string_view name);

Status rename_calendar_row(sql::Connection& db, std::int64_t calendar_id, std::string_view name);

// Deletes a calendar no live project uses; removed projects that still name
// it move to the default calendar.
Status delete_calendar_row(sql::Connection& db, std::int64_t calendar_id);

// Rows of `sql` (one parameter, the calendar id) as holiday entries: date,
// name, and the key from column 2 only when `with_key`.
Result<std::vector<HolidayDayView>> query_holiday_entries(sql::Connection& db,
                                                          std::int64_t calendar_id,
                                                          std::string_view sql, bool with_key);

}  // namespace orvel
