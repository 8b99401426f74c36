// Moving projects between working calendars and rescheduling the projects of
// an edited calendar. Each rescheduled project is reported with its latest
// finish before and after, so the user sees what the change did to it.
// Neither operation opens a transaction of its own (each rescheduling commits
// its own), so both are called outside any open transaction; neither writes
// an audit row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/calendar.h"

namespace orvel {

// Puts a live project on the calendar (when not already on it) and
// reschedules it, also when the calendar did not change. The calendar change
// is stored first: a failing rescheduling leaves the project on the new
// calendar with its previous results.
Result<ProjectCalendarChange> assign_project_calendar(sql::Connection& db, std::int64_t project_id,
                                                      std::int64_t calendar_id);

// Reschedules every live project of the calendar, in project-code order. The
// first failure ends the walk: projects done before it keep their new results.
Result<std::vector<ProjectCalendarChange>> recalc_calendar_projects(sql::Connection& db,
                                                                    std::int64_t calendar_id);

}  // namespace orvel
