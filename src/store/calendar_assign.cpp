/*
 * Reschedules projects after their calendar changes and pairs each one's stored finish from before
 * with the new one. Assignment and the plain walk do everything on one connection inside a
 * transaction. The parallel route splits the work: reader connections compute plans from their
 * snapshots, and the calling thread writes them in list order. For that route the caller gets the
 * list from calendar_projects, opens the snapshots, runs reschedule_on_readers and then ends the
 * snapshots. A single mutex and condition variable carry the progress between planners and writer.
 */
#include "store/calendar_assign.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "store/calendar_store.h"
#include "store/projects.h"

namespace orvel {

namespace {

// Reschedules the project and reports its latest stored finish before and after.
Result<ProjectCalendarChange> reschedule(sql::Connection& db, std::int64_t project_id,
                                         std::string code, std::optional<std::int64_t> old_finish) {
  // The recalculation replaces the stored results, so the caller must have read old_finish
  // beforehand.
  ORVEL_ASSIGN(ModelSchedule schedule, recalc_project_results(db, project_id));
  return ProjectCalendarChange{project_id, std::move(code), old_finish, schedule.schedule.finish};
}

// max() over no rows still answers one row, holding null, so a project never calculated gives none
// rather than an error.
Result<std::optional<std::int64_t>> stored_finish(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(
      sql::Statement row,
      sql::query_row(db, "SELECT max(finish) FROM prj_results WHERE project_id=?", project_id));
  return row.opt_i64(0);
}

}  // namespace

Result<ProjectCalendarChange> assign_project_calendar(sql::Connection& db, std::int64_t project_id,
                                                      std::int64_t calendar_id) {
  // The calendar must exist before any project is read or changed.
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
  // On the same calendar the project row and its updated_at stay untouched, but the rescheduling
  // below still runs.
  if (current != calendar_id) {
    ORVEL_TRY(sql::execute(db,
                           "UPDATE projects SET calendar_id=?, updated_at=datetime('now') "
                           "WHERE id=?",
                           calendar_id, project_id));
  }
  // Runs after the update and inside the transaction, so it schedules with the new calendar; an
  // error returns before the commit.
  ORVEL_ASSIGN(ProjectCalendarChange change,
               reschedule(db, project_id, std::move(code), old_finish));
  ORVEL_TRY(tx.commit());
  return change;
}

Result<std::vector<ProjectCalendarChange>> recalc_calendar_projects(sql::Connection& db,
                                                                    std::int64_t calendar_id) {
  // The list is read to its end first, so no cursor stands open on projects while they are
  // rescheduled.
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
    // The code is copied, not moved, because the failure text below still needs it.
    Result<ProjectCalendarChange> change = reschedule(db, id, code, old_finish);
    if (!change) return fail(code + ": " + change.error());
    out.push_back(std::move(*change));
  }
  ORVEL_TRY(tx.commit());
  return out;
}

// Same filter and order as recalc_calendar_projects, so both routes report projects, and meet the
// first failure, in the same sequence.
Result<std::vector<CalendarProject>> calendar_projects(sql::Connection& db,
                                                       std::int64_t calendar_id) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT id,code,kind FROM projects WHERE calendar_id=? AND deleted_at IS "
                          "NULL ORDER BY code",
                          calendar_id));
  std::vector<CalendarProject> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    CalendarProject p;
    ORVEL_TRY(sql::read_columns(r, p.id, p.code, p.kind));
    out.push_back(std::move(p));
    return ok();
  }));
  return out;
}

Status begin_snapshots(std::span<sql::Connection* const> readers) {
  for (sql::Connection* r : readers) {
    // BEGIN alone reads nothing: the first read fixes the snapshot.
    ORVEL_TRY(r->exec("BEGIN DEFERRED"));
    ORVEL_TRY(sql::query_i64(*r, "SELECT count(*) FROM calendars"));
  }
  return ok();
}

// Also fits after begin_snapshots failed halfway: readers that never began are skipped. The
// readers have nothing to keep, so a rollback is enough.
void end_snapshots(std::span<sql::Connection* const> readers) {
  for (sql::Connection* r : readers)
    if (r->in_transaction()) (void)r->exec("ROLLBACK");
}

namespace {

// One project's rescheduling planned on a reader. A scratch project is
// planned at the write, where its own calendar is read.
struct PlannedProject {
  CalendarProject project;
  std::optional<std::int64_t> old_finish;
  std::int64_t new_finish = 0;
  std::optional<ResultWrite> write;  // none for a scratch project
  // Kept here instead of stopping the planners, so the failure reported is the first in list
  // order, not the first in time.
  std::optional<std::string> error;  // the rescheduling's failure
};

// Runs on a planner's thread and stores only into its own entry. For a scratch project it reads
// just the old finish and leaves write empty, which tells write_planned to reschedule on the
// writer.
Status plan_one(sql::Connection& db, const WorkCalendar& calendar, PlannedProject& out) {
  if (out.project.kind == "scratch") {
    ORVEL_ASSIGN(out.old_finish, stored_finish(db, out.project.id));
    return ok();
  }
  ORVEL_ASSIGN(ProjectModel pm, read_schedule_model_once(db, out.project.id));
  ORVEL_ASSIGN(ModelSchedule schedule, schedule_project_model(pm, calendar));
  // Taken before the schedule's rows are moved into plan_results.
  out.new_finish = schedule.schedule.finish;
  ORVEL_ASSIGN(ResultWrite write,
               plan_results(db, out.project.id, std::move(schedule.schedule.rows), false));
  // The stored rows were just read: their latest finish is the one SQL gives.
  if (write.stored_finish) {
    out.old_finish = *write.stored_finish;
  } else {
    ORVEL_ASSIGN(out.old_finish, stored_finish(db, out.project.id));
  }
  out.write = std::move(write);
  return ok();
}

// Runs on the writer's connection, in list order. Each failure gets the project's code in front,
// so the code is moved out only in the final return.
Result<ProjectCalendarChange> write_planned(sql::Connection& db, PlannedProject& p) {
  CalendarProject& project = p.project;
  if (p.error) return fail(project.code + ": " + *p.error);
  if (!p.write) {
    Result<ProjectCalendarChange> change = reschedule(db, project.id, project.code, p.old_finish);
    if (!change) return fail(project.code + ": " + change.error());
    return change;
  }
  if (Status s = write_results(db, *p.write); !s) return fail(project.code + ": " + s.error());
  p.write.reset();  // its rows are in the database now: free them as the walk goes
  return ProjectCalendarChange{project.id, std::move(project.code), p.old_finish, p.new_finish};
}

// How many projects the planners may run ahead of the writer.
constexpr std::size_t kPlannedAhead = 64;

}  // namespace

Result<std::vector<ProjectCalendarChange>> reschedule_on_readers(
    sql::Connection& db, std::span<sql::Connection* const> readers, const WorkCalendar& calendar,
    std::vector<CalendarProject> projects) {
  // Without a planner no entry would ever become ready, and the writer would wait forever.
  if (readers.empty()) return fail("no readers");
  const std::size_t n = projects.size();
  // Sized once, so entries never move while threads hold references to them. Each entry belongs to
  // the planner that claimed its index until ready is set, then to the writer.
  std::vector<PlannedProject> plan(n);
  for (std::size_t i = 0; i < n; ++i) plan[i].project = std::move(projects[i]);
  std::vector<char> ready(n, 0);
  std::mutex m;
  std::condition_variable moved;
  std::size_t written = 0;
  bool stop = false;
  // Hands out each index once and in ascending order. The project the writer waits for is always
  // inside the window, so the limit cannot block both sides.
  std::atomic<std::size_t> next{0};
  auto work = [&](sql::Connection* reader) {
    for (std::size_t i = next++; i < n; i = next++) {
      {
        std::unique_lock lock(m);
        moved.wait(lock, [&] { return stop || i < written + kPlannedAhead; });
        if (stop) return;
      }
      // Planned outside the lock, so the readers really work in parallel.
      if (Status s = plan_one(*reader, calendar, plan[i]); !s) plan[i].error = std::move(s).error();
      {
        std::lock_guard lock(m);
        // Set under the mutex, which makes the finished plan visible to the writer once it sees
        // the flag.
        ready[i] = 1;
      }
      // Planners and the writer wait on the same variable; waking just one could pick a thread
      // that cannot go on.
      moved.notify_all();
    }
  };
  auto halt = [&] {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    moved.notify_all();
  };

  std::vector<ProjectCalendarChange> out;
  out.reserve(n);
  // The lambda bounds the planners' life: its jthreads join when it returns, so no thread still
  // uses a reader or the shared state afterwards.
  Status walked = [&]() -> Status {
    std::vector<std::jthread> planners;
    for (sql::Connection* reader : readers) planners.emplace_back(work, reader);
    for (std::size_t i = 0; i < n; ++i) {
      {
        std::unique_lock lock(m);
        moved.wait(lock, [&] { return ready[i] != 0; });
      }
      Result<ProjectCalendarChange> change = write_planned(db, plan[i]);
      if (!change) {
        // Must come before the return: planners waiting for the window would otherwise never wake,
        // and the join would hang. A planner in the middle of a project finishes it first.
        halt();
        return fail(std::move(change).error());
      }
      out.push_back(std::move(*change));
      {
        std::lock_guard lock(m);
        // Moves the window on by one: after project 0, written is 1 and project 64 may start.
        written = i + 1;
      }
      moved.notify_all();
    }
    return ok();
  }();
  ORVEL_TRY(walked);
  return out;
}

}  // namespace orvel
