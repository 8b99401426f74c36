/*
 * Stores site progress, delay reasons, the data date and manual durations, with the checks on the
 * input made before anything is written. Actuals and delay each own some columns of a shared row:
 * a save replaces its own columns, leaves the other's alone, and deletes the row once nothing is
 * left in it. Dragging an end reads the start from the stored results, turns the span into working
 * days and goes through the manual duration setter, so it needs an activity that has already been
 * scheduled.
 */
#include "store/progress.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/unicode.h"
#include "engine/calendar.h"
#include "store/calendar_load.h"
#include "store/custom_activities.h"
#include "store/projects.h"

namespace orvel {

namespace {

// Matched exactly after trimming, letter case included: " weather " passes and "Weather" is
// refused.
constexpr std::array<std::string_view, 7> kDelayCauses = {
    "owner", "contractor", "consultant", "authority", "supply", "weather", "other"};

}  // namespace

Status save_actuals(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                    std::optional<Day> actual_start, std::optional<Day> actual_finish,
                    std::optional<double> pct) {
  ORVEL_TRY(activity_slot_state(db, project_id, act_id));
  // Written so that NaN fails as well.
  if (pct && !(*pct >= 0.0 && *pct <= 1.0)) return fail("يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  // Tests whether a value was given, not what it is, so a progress of 0.0 is stored. Values not
  // given are written as NULL over the old ones. At least one column ends up filled, so this path
  // needs no clean-up of the row.
  if (actual_start || actual_finish || pct) {
    ORVEL_TRY(sql::execute(
        db,
        "INSERT INTO prj_progress(project_id,act_id,actual_start,actual_finish,pct,updated_at) "
        "VALUES (?,?,?,?,?,datetime('now')) ON CONFLICT(project_id,act_id) DO UPDATE SET "
        "actual_start=excluded.actual_start,actual_finish=excluded.actual_finish,"
        "pct=excluded.pct,updated_at=excluded.updated_at",
        project_id, act_id, actual_start, actual_finish, pct));
    return ok();
  }
  // Clearing takes two statements, and the transaction keeps an emptied row from staying behind if
  // the second one fails. The row survives when it holds a delay cause or note. If the activity
  // has no row, both statements match nothing and the call still succeeds.
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_progress SET actual_start=NULL,actual_finish=NULL,pct=NULL "
                         "WHERE project_id=? AND act_id=?",
                         project_id, act_id));
  ORVEL_TRY(sql::execute(db,
                         "DELETE FROM prj_progress WHERE project_id=? AND act_id=? AND "
                         "delay_cause IS NULL AND delay_note IS NULL",
                         project_id, act_id));
  return tx.commit();
}

Status save_delay(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                  const std::optional<std::string>& cause_in,
                  const std::optional<std::string>& note_in) {
  ORVEL_TRY(activity_slot_state(db, project_id, act_id));
  std::optional<std::string> cause = trimmed_text(cause_in);
  if (cause && std::find(kDelayCauses.begin(), kDelayCauses.end(), *cause) == kDelayCauses.end())
    return fail("سبب تأخير غير معروف: " + escape_direction_controls(*cause));
  std::optional<std::string> note = trimmed_text(note_in);
  // Counts characters, not bytes: 300 Arabic letters take 600 bytes in UTF-8 and are accepted.
  if (note && count_chars(*note) > 300) return fail("الملاحظة طويلة جداً (300 حرف بحد أقصى)");

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  // With cause and note both absent this may insert a row of NULLs, which the delete below removes
  // before the commit. That delete tests all five values, so a row with actuals stays.
  ORVEL_TRY(
      sql::execute(db,
                   "INSERT INTO prj_progress(project_id,act_id,delay_cause,delay_note,updated_at) "
                   "VALUES (?,?,?,?,datetime('now')) ON CONFLICT(project_id,act_id) DO UPDATE SET "
                   "delay_cause=excluded.delay_cause,delay_note=excluded.delay_note,"
                   "updated_at=excluded.updated_at",
                   project_id, act_id, cause, note));
  ORVEL_TRY(sql::execute(db,
                         "DELETE FROM prj_progress WHERE project_id=? AND act_id=? AND "
                         "actual_start IS NULL AND actual_finish IS NULL AND pct IS NULL AND "
                         "delay_cause IS NULL AND delay_note IS NULL",
                         project_id, act_id));
  return tx.commit();
}

Status update_data_date(sql::Connection& db, std::int64_t project_id, Day data_date) {
  // An UPDATE that matches no row is not an error in SQL, so a missing project has to be caught
  // beforehand.
  ORVEL_TRY(require_live_project(db, project_id));
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET data_date=? WHERE id=?", std::int64_t{data_date},
                         project_id));
  return ok();
}

Status set_manual_duration(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                           std::optional<double> duration) {
  // The project's state is tested inside the statement, so a deleted project changes no row and
  // gets the same answer as an unknown activity. SQLite counts matched rows even when the value
  // stays the same, so storing the same duration again is not mistaken for a missing activity.
  ORVEL_ASSIGN(
      std::int64_t changed,
      sql::execute(db,
                   "UPDATE prj_activities SET manual_dur=? WHERE project_id=? AND act_id=? "
                   "AND EXISTS (SELECT 1 FROM projects p WHERE p.id=project_id AND "
                   "p.deleted_at IS NULL)",
                   duration, project_id, act_id));
  if (changed == 0)
    return fail("النشاط " + escape_direction_controls(act_id) + " غير موجود في المشروع");
  return ok();
}

Result<std::int64_t> resize_to_finish(sql::Connection& db, std::int64_t project_id,
                                      std::string_view act_id, Day finish) {
  auto row = sql::query_row(
      db,
      "SELECT r.start,p.calendar_id FROM prj_results r JOIN projects p ON "
      "p.id=r.project_id WHERE r.project_id=? AND r.act_id=? AND p.deleted_at IS NULL",
      project_id, act_id);
  if (!row) {
    // Only an absent row becomes the "not in the schedule" message; other database errors are
    // passed on as they are.
    if (row.error() == sql::kNoRows)
      return fail("النشاط " + escape_direction_controls(act_id) + " غير موجود في الجدول");
    return fail(std::move(row).error());
  }
  std::int64_t start = 0;
  std::int64_t calendar_id = 0;
  ORVEL_TRY(sql::read_columns(*row, start, calendar_id));
  if (finish < start) return fail(std::string(kFinishBeforeStart));
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));
  // A span that holds only days off counts 0 and is raised to 1, and a very long one is cut to
  // 3650. In both cases the activity will not end exactly on `finish`, which is why the stored
  // value is returned.
  std::int64_t days = working_days(calendar, static_cast<Day>(start), finish);
  std::int64_t dur = std::clamp<std::int64_t>(days, 1, 3650);
  ORVEL_TRY(set_manual_duration(db, project_id, act_id, static_cast<double>(dur)));
  return dur;
}

}  // namespace orvel
