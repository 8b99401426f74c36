/*
 * Keeps a schedule as JSON text in its project's row and turns it back into a record. Saving ends
 * by calling the getter, so the caller receives what a later load would give, including the import
 * time set by the database.
 */
#include "store/consultant.h"

#include <string>

#include "core/json/codec.h"
#include "core/json/record.h"

namespace orvel {

Result<ConsultantSchedule> save_consultant_schedule(sql::Connection& db, std::int64_t project_id,
                                                    const ConsultantSchedule& schedule) {
  // The JSON carries the whole record; file and source also get columns of their own, which the
  // getter does not read.
  const std::string data = json::to_text(schedule);
  // The update branch sets imported_at itself; without that, a second import would keep the time
  // of the first.
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_consultant(project_id, file, source, data) VALUES "
                         "(?,?,?,?)\n"
                         "ON CONFLICT(project_id) DO UPDATE SET file=excluded.file, "
                         "source=excluded.source, data=excluded.data, "
                         "imported_at=datetime('now','localtime')",
                         project_id, schedule.file, schedule.source, data));
  ORVEL_ASSIGN(std::optional<ConsultantSchedule> stored, get_consultant_schedule(db, project_id));
  if (!stored) return fail("ما اتحفظش");
  return std::move(*stored);
}

Result<std::optional<ConsultantSchedule>> get_consultant_schedule(sql::Connection& db,
                                                                  std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db, "SELECT data, imported_at FROM prj_consultant WHERE project_id=?",
                          project_id));
  ORVEL_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::optional<ConsultantSchedule>();
  ORVEL_ASSIGN(std::string_view data, st.text_view(0));
  auto schedule = json::from_text<ConsultantSchedule>(data);
  // A stored text that no longer reads counts as no programme.
  if (!schedule) return std::optional<ConsultantSchedule>();
  // The row's time replaces whatever imported_at the JSON text held.
  ORVEL_READ(schedule->imported_at, st.text(1));
  return std::optional<ConsultantSchedule>(std::move(*schedule));
}

Status clear_consultant_schedule(sql::Connection& db, std::int64_t project_id) {
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_consultant WHERE project_id=?", project_id));
  return ok();
}

}  // namespace orvel
