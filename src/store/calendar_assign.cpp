#include "store/calendar_assign.h"

#include <optional>
#include <string>
#include <utility>

#include "store/calendar_store.h"
#include "store/projects.h"

namespace orvel {

namespace {

// The calendar must exist before any project is read or changed.
Status require_calendar(sql::Connection& db, std::int64_t calendar_id) {
  auto row = sql::query_row(db, "SELECT name FROM calendars WHERE id=?", calendar_id);
  if (!row) return fail(row.error() == sql::kNoRows ? std::string(kCalendarMissing) : row.error());
  return ok();
}

// Reschedules the project and reports its latest stored finish before and after.
Result<ProjectCalendarChange> reschedule(sql::Connection& db, std::int64_t project_id,
                                         std::string code, std::optional<std::int64_t> old_finish) {
  ORVEL_ASSIGN(ModelSchedule schedule, recalc_project_results(db, project_id));
  return ProjectCalendarChange{project_id, std::move(code), old_finish, schedule.schedule.finish};
}

Result<std::optional<std::int64_t>> stored_finish(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(
      sql::Statement row,
      sql::query_row(db, "SELECT max(finish) FROM prj_results WHERE project_id=?", project_id));
  return row.opt_i64(0);
}

}  // namespace

Result<ProjectCalendarChange> assign_project_calendar(sql::Connection& db, std::int64_t project_id,
                                                      std::int64_t calendar_id) {
  ORVEL_TRY(require_calendar(db, calendar_id));
  ORVEL_TRY(require_live_project(db, project_id));
  std::string code;
  std::int64_t current = 0;
  {
    ORVEL_ASSIGN(
        sql::Statement row,
        sql::query_row(db, "SELECT code,calendar_id FROM projects WHERE id=?", project_id));
    ORVEL_TRY(sql::read_columns(row, code, current));
  }
  ORVEL_ASSIGN(std::optional<std::int64_t> old_finish, stored_finish(db, project_id));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  if (current != calendar_id) {
    ORVEL_TRY(sql::execute(db,
                           "UPDATE projects SET calendar_id=?, updated_at=datetime('now') "
                           "WHERE id=?",
                           calendar_id, project_id));
  }
  ORVEL_ASSIGN(ProjectCalendarChange change,
               reschedule(db, project_id, std::move(code), old_finish));
  ORVEL_TRY(tx.commit());
  return change;
}

Result<std::vector<ProjectCalendarChange>> recalc_calendar_projects(sql::Connection& db,
                                                                    std::int64_t calendar_id) {
  std::vector<std::pair<std::int64_t, std::string>> projects;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT id,code FROM projects WHERE calendar_id=? AND deleted_at IS "
                            "NULL ORDER BY code",
                            calendar_id));
    ORVEL_ASSIGN(projects, (sql::read_rows<std::pair<std::int64_t, std::string>>(st)));
  }
  std::vector<ProjectCalendarChange> out;
  out.reserve(projects.size());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  for (auto& [id, code] : projects) {
    ORVEL_ASSIGN(std::optional<std::int64_t> old_finish, stored_finish(db, id));
    Result<ProjectCalendarChange> change = reschedule(db, id, code, old_finish);
    if (!change) return fail(code + ": " + change.error());
    out.push_back(std::move(*change));
  }
  ORVEL_TRY(tx.commit());
  return out;
}

}  // namespace orvel
