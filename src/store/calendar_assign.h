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
// A calendar's projects are rescheduled from a read snapshot on connections
// beside the writer, in parallel, and the new results written afterwards in
// one short transaction, provided nothing was committed in between. The rows
// written are those recalc_calendar_projects would write, row for row.

// A live project of a calendar, in the walk's order (project code).
struct CalendarProject {
  std::int64_t id = 0;
  std::string code;
  std::string kind;
};
Result<std::vector<CalendarProject>> calendar_projects(sql::Connection& db,
                                                       std::int64_t calendar_id);

// Starts a read transaction on each reader, all on the last commit as long as
// nothing commits meanwhile (the caller holds the writer); answers the first
// reader's data version from before, for changed_since.
Result<std::int64_t> begin_snapshots(std::span<sql::Connection* const> readers);
// Ends the readers' transactions.
void end_snapshots(std::span<sql::Connection* const> readers);
// Whether another connection committed since READER's data version was MARK
// (READER outside a transaction).
Result<bool> changed_since(sql::Connection& reader, std::int64_t mark);

// One project's rescheduling planned on a reader. A scratch project is
// planned at the write, where its own calendar is read.
struct PlannedProject {
  CalendarProject project;
  std::optional<std::int64_t> old_finish;
  std::int64_t new_finish = 0;
  std::optional<ResultWrite> write;  // none for a scratch project
  std::optional<std::string> error;  // the rescheduling's failure
};

// Reschedules PROJECTS over CALENDAR (the calendar as edited) on the readers,
// one thread each, inside their snapshots. Writes nothing.
std::vector<PlannedProject> plan_calendar_projects(std::span<sql::Connection* const> readers,
                                                   const WorkCalendar& calendar,
                                                   const std::vector<CalendarProject>& projects);

// Writes the plan in its order inside one transaction (the caller's when one
// is open); the first failure ends it and takes every new result back, with
// the text recalc_calendar_projects gives.
Result<std::vector<ProjectCalendarChange>> write_calendar_plan(sql::Connection& db,
                                                               std::vector<PlannedProject> plan);

}  // namespace orvel
