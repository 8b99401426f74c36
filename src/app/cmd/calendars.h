// The commands of the office's working calendars: list and view them (every
// signed-in user), edit one by a single operation, copy, rename and delete
// (administrators). An edit reschedules every live project on the calendar
// and answers the new view with the finishes that moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/calendar.h"

namespace orvel {

struct AppState;

Result<std::vector<CalendarListItem>> list_calendars(AppState& state);
Result<CalendarView> calendar_view(AppState& state, std::optional<std::int64_t> calendar_id);
// The edit, its audit row, the rescheduling of every project on the
// calendar and the view are one change: a project that cannot be
// rescheduled fails it with its code, and nothing is kept.
Result<CalendarEditResult> calendar_edit(AppState& state, CalendarEdit edit,
                                         std::optional<std::int64_t> calendar_id);
Result<std::int64_t> calendar_copy(AppState& state, std::int64_t source_id, std::string name);
Status calendar_rename(AppState& state, std::int64_t calendar_id, std::string name);
Status calendar_delete(AppState& state, std::int64_t calendar_id);

}  // namespace orvel
