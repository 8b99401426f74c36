// Moving projects between working calendars and rescheduling the projects of
// an edited calendar. Each rescheduled project is reported with its latest
// finish before and after, so the user sees what the change did to it.
// Each operation is one transaction, the rescheduling included (part of the
// caller's when one is open): a failure leaves every project as it was.
// Neither writes an audit row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/calendar.h"

namespace orvel {

// Puts a live project on the calendar (when not already on it) and
// reschedules it, also when the calendar did not change. A rescheduling that
// fails (a calendar that cannot be loaded, a project without a start) answers
// its text and leaves the project on its old calendar with its old results.
Result<ProjectCalendarChange> assign_project_calendar(sql::Connection& db, std::int64_t project_id,
                                                      std::int64_t calendar_id);

// Reschedules every live project of the calendar, in project-code order. The
// first failure ends the walk and takes every new result back; its text is
// the failing project's code, ": " and the rescheduling's text.
Result<std::vector<ProjectCalendarChange>> recalc_calendar_projects(sql::Connection& db,
                                                                    std::int64_t calendar_id);

}  // namespace orvel
