// Moving projects between working calendars and rescheduling the projects of
// an edited calendar. Each rescheduled project is reported with its latest
// finish before and after, so the user sees what the change did to it.
// Each operation is one transaction, the rescheduling included (part of the
// caller's when one is open): a failure leaves every project as it was.
// Neither writes an audit row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "store/projects.h"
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

// ---- rescheduling planned on readers, written by the writer ----------------
//
// A calendar's projects are rescheduled on connections beside the writer, in
// parallel from one read snapshot, while the writer writes each project's
// new results as soon as they are ready, in the walk's order, inside the
// writer's open transaction. The rows written are those
// recalc_calendar_projects would write, row for row.

// A live project of a calendar, in the walk's order (project code).
struct CalendarProject {
  std::int64_t id = 0;
  std::string code;
  std::string kind;
};
Result<std::vector<CalendarProject>> calendar_projects(sql::Connection& db,
                                                       std::int64_t calendar_id);

// Starts a read transaction on each reader, all on the last commit. The
// caller holds the database's write lock (its transaction has written), so
// that nothing can commit between the snapshots and the writer's own data.
Status begin_snapshots(std::span<sql::Connection* const> readers);
// Ends the readers' transactions.
void end_snapshots(std::span<sql::Connection* const> readers);

// Reschedules PROJECTS over CALENDAR (the calendar as edited) on the readers,
// one thread each inside their snapshots, and writes each project's results
// through DB as they come, in order, inside DB's open transaction. Planners
// run at most a bounded number of projects ahead of the writer, so the
// results waiting to be written stay few. The first failure ends the walk
// with the text recalc_calendar_projects gives; the caller's transaction
// then takes everything back.
Result<std::vector<ProjectCalendarChange>> reschedule_on_readers(
    sql::Connection& db, std::span<sql::Connection* const> readers, const WorkCalendar& calendar,
    std::vector<CalendarProject> projects);

}  // namespace orvel
