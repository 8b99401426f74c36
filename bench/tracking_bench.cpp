// Site tracking, baselines, catch-up options, scenarios and working calendars
// on the built-in seeded database with projects of the largest villa model
// (model 14: half basement, three floors, stair house): the tracking view,
// catch-up options (with the number of trial schedules), saving and listing
// baselines, a scenario, the calendar view and list, matching a project
// file's calendar among 50, and a calendar edit that reschedules the 500
// projects on it (with the resident memory it leaves behind).
//
// The world is built once per run (about a minute: 500 scheduled copies).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>

#include "app/cmd/calendars.h"
#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "app/state.h"
#include "must.h"
#include "store/baseline.h"
#include "store/calendar_block.h"
#include "store/calendar_edits.h"
#include "store/calendar_store.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/progress.h"
#include "store/project_copy.h"
#include "store/projects.h"
#include "store/recovery.h"
#include "store/seed.h"
#include "store/tracking.h"

namespace orvel {
namespace {

using bench::die;
using bench::must;

constexpr std::uint64_t kLargestModel = 14;
constexpr int kCalendars = 50;
constexpr int kBaselines = 50;
constexpr int kCalendarProjects = 500;

struct World {
  std::unique_ptr<AppState> state;
  std::int64_t project = 0;        // progress, a data date and an active baseline
  std::int64_t baselined = 0;      // a copy with 50 baselines
  std::int64_t saver = 0;          // a copy the baseline benchmark saves on
  std::int64_t busy_calendar = 0;  // the calendar of 500 projects
  json::Value last_block;          // the block of the 50th calendar
};

World build_world() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") /
                                    ("orvel_tracking_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bench.db").string();
  sql::Connection conn = must(open_database(path));
  must(seed_database(conn, seed_document()));
  World w;
  w.state = std::make_unique<AppState>(path, std::move(conn), std::nullopt);
  must(create_admin(*w.state, "admin", "admin", "secret-pass"));
  NewProjectInput in;
  in.code = "P-1";
  in.name = "فيلا";
  in.model_idx = kLargestModel;
  in.start = 46000;
  w.project = must(create_project(*w.state, in)).project_id;

  auto lock = must(w.state->db.lock());
  sql::Connection& db = *lock;
  // Progress on the first 200 activities, the data date a year in.
  {
    sql::Statement st = must(sql::query(db,
                                        "SELECT act_id,start,finish FROM prj_results WHERE "
                                        "project_id=? AND dur>0 ORDER BY start LIMIT 200",
                                        w.project));
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> acts =
        must(sql::read_rows<std::tuple<std::string, std::int64_t, std::int64_t>>(st));
    for (const auto& [id, start, finish] : acts)
      must(save_actuals(db, w.project, id, start, finish + 3, 1.0));
  }
  must(update_data_date(db, w.project, 46365));
  must(insert_baseline(db, w.project, "العقد", std::nullopt));
  // A contract date long before the finish: the catch-up plan runs in full.
  must(sql::execute(db, "UPDATE projects SET target_date=46100 WHERE id=?", w.project));

  w.baselined = must(copy_project(db, w.project, "P-BL", "فيلا"));
  w.saver = must(copy_project(db, w.project, "P-SAVE", "فيلا"));
  must(recalc_project_results(db, w.saver));
  for (int i = 0; i < kBaselines; ++i)
    must(insert_baseline(db, w.baselined, "B" + std::to_string(i), std::nullopt));

  // 50 calendars, each a copy of the seeded one with its own emergency day.
  std::int64_t last = 0;
  for (int i = 1; i < kCalendars; ++i) {
    last = must(copy_calendar(db, 1, "C" + std::to_string(i)));
    must(add_emergency_holiday(db, last, 46100 + i, std::nullopt));
  }
  w.last_block = must(export_calendar_json(db, last));

  // 500 scheduled projects on one calendar.
  w.busy_calendar = must(copy_calendar(db, 1, "مشغول"));
  for (int i = 0; i < kCalendarProjects; ++i) {
    const std::int64_t id = must(copy_project(db, w.project, "M-" + std::to_string(i), "فيلا"));
    must(sql::execute(db, "UPDATE projects SET calendar_id=? WHERE id=?", w.busy_calendar, id));
    must(recalc_project_results(db, id));
  }
  return w;
}

World& world() {
  static World w = build_world();
  return w;
}

template <class F>
void with_db(F&& f) {
  auto lock = must(world().state->db.lock());
  f(*lock);
}

void BM_LoadTracking(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    std::size_t lines = 0;
    for (auto _ : state) lines = must(load_tracking(db, world().project, 46300)).lines.size();
    state.counters["lines"] = static_cast<double>(lines);
  });
}
BENCHMARK(BM_LoadTracking)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ComputeRecoveryOptions(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    RecoveryPlan plan;
    for (auto _ : state) plan = must(compute_recovery_options(db, world().project));
    state.counters["tried"] = static_cast<double>(plan.tried);
    state.counters["options"] = static_cast<double>(plan.options.size());
  });
}
BENCHMARK(BM_ComputeRecoveryOptions)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_InsertBaseline(benchmark::State& state) {
  static int n = 0;
  with_db([&](sql::Connection& db) {
    for (auto _ : state)
      must(insert_baseline(db, world().saver, "S" + std::to_string(n++), std::nullopt));
  });
}
BENCHMARK(BM_InsertBaseline)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ListProjectBaselines50(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    for (auto _ : state)
      benchmark::DoNotOptimize(must(list_project_baselines(db, world().baselined)));
  });
}
BENCHMARK(BM_ListProjectBaselines50)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_LoadCalendarView(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    std::size_t built = 0;
    for (auto _ : state) built = must(load_calendar_view(db, 1)).built.size();
    state.counters["days_off"] = static_cast<double>(built);
  });
}
BENCHMARK(BM_LoadCalendarView)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ListCalendarInfos500Projects(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    for (auto _ : state) benchmark::DoNotOptimize(must(list_calendar_infos(db)));
  });
}
BENCHMARK(BM_ListCalendarInfos500Projects)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_InsertScenario(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    for (auto _ : state) must(insert_scenario(db, world().project, "سيناريو"));
  });
}
BENCHMARK(BM_InsertScenario)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_FindMatchingCalendar50(benchmark::State& state) {
  with_db([&](sql::Connection& db) {
    for (auto _ : state)
      if (!must(find_matching_calendar(db, world().last_block))) die("no match");
  });
}
BENCHMARK(BM_FindMatchingCalendar50)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Resident memory of the process in kB.
double resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The command body: gate, the edit, its audit row, 500 reschedulings and the
// view, in one transaction. Weekends alternate so each edit moves every finish.
void BM_CalendarEdit500Projects(benchmark::State& state) {
  World& w = world();
  static bool fri_sat = false;
  double first = 0;
  std::size_t moved = 0;
  for (auto _ : state) {
    fri_sat = !fri_sat;
    CalendarEdit edit{CalendarEditOps::Weekend{fri_sat}};
    moved = must(calendar_edit(*w.state, edit, w.busy_calendar)).recalc.size();
    if (first == 0) first = resident_kb();
  }
  state.counters["projects"] = static_cast<double>(moved);
  state.counters["rss_growth_kB"] = resident_kb() - first;
}
BENCHMARK(BM_CalendarEdit500Projects)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

}  // namespace
}  // namespace orvel
