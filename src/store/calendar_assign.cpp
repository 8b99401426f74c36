#include "store/calendar_assign.h"

#include <optional>
#include <string>
#include <utility>

#include "store/projects.h"

namespace orvel {

namespace {

// The calendar must exist before any project is read or changed.
Status require_calendar(sql::Connection& db, std::int64_t calendar_id) {
  auto row = sql::query_row(db, "SELECT name FROM calendars WHERE id=?", calendar_id);
  if (!row) return fail(row.error() == sql::kNoRows ? "التقويم غير موجود" : row.error());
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
  std::string code;
  std::int64_t current = 0;
  {
    auto row = sql::query_row(
        db, "SELECT code,calendar_id FROM projects WHERE id=? AND deleted_at IS NULL", project_id);
    if (!row)
      return fail(row.error() == sql::kNoRows ? "المشروع غير موجود" : std::move(row).error());
    ORVEL_ASSIGN(code, row->text(0));
    ORVEL_ASSIGN(current, row->i64(1));
  }
  ORVEL_ASSIGN(std::optional<std::int64_t> old_finish, stored_finish(db, project_id));
  if (current != calendar_id) {
    ORVEL_TRY(sql::execute(db,
                           "UPDATE projects SET calendar_id=?, updated_at=datetime('now') "
                           "WHERE id=?",
                           calendar_id, project_id));
  }
  return reschedule(db, project_id, std::move(code), old_finish);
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
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(0));
      ORVEL_ASSIGN(std::string code, r.text(1));
      projects.emplace_back(id, std::move(code));
      return ok();
    }));
  }
  std::vector<ProjectCalendarChange> out;
  out.reserve(projects.size());
  for (auto& [id, code] : projects) {
    ORVEL_ASSIGN(std::optional<std::int64_t> old_finish, stored_finish(db, id));
    ORVEL_ASSIGN(ProjectCalendarChange change, reschedule(db, id, std::move(code), old_finish));
    out.push_back(std::move(change));
  }
  return out;
}

}  // namespace orvel
