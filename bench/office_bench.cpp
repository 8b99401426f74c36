// The whole office at scale: databases of 500 and 5,000 projects of the
// seeded template, each built once and kept under the build folder
// (office/office-N.db) between runs. Measured through the command
// dispatcher, as the window and the headless shell call it:
// - per-project commands (schedule view, set_duration, undo), which must stay
//   flat from 500 to 5,000;
// - the whole-office ones: calendar_edit of the default calendar (every
//   project rescheduled; CPU seconds of the whole process beside the wall
//   time) and the first list_projects after a start;
// - create_backup's work: the pages copied from a snapshot while it is
//   checked, then the copy named and its audit row written under the lock;
// - a read of another user (project_schedule) made every 20 ms while a
//   calendar_edit or a copy runs: its longest and median wait.
// bench/office_headless.py measures the same commands end to end through
// `orvel --headless` on these databases.
// Each figure carries the machine's one-minute load average ("load1").
// The site list, check_update, the free network and the phones' data have
// their own benchmarks (site_bench, update_bench, engine_bench).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "app/dispatch/router.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/big_buffer.h"
#include "core/json/parse.h"
#include "must.h"
#include "store/audit.h"
#include "store/backup.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/seed.h"

#ifndef ORVEL_BENCH_DATA_DIR
#define ORVEL_BENCH_DATA_DIR "/tmp"
#endif

namespace orvel {
namespace {

// The allocator set as the program sets it at start.
const bool kProgramHeap = (keep_freed_memory(), true);

namespace fs = std::filesystem;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr const char* kAdmin = "admin";
constexpr const char* kPassword = "secret-pass";
constexpr std::int64_t kModels = 18;

double load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The process's largest resident size so far, in MB.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

fs::path office_path(std::int64_t projects) {
  return fs::path(ORVEL_BENCH_DATA_DIR) / "office" / ("office-" + std::to_string(projects) + ".db");
}

// One command through the dispatcher; its reply.
Result<std::string> call(AppState& state, std::string_view cmd, const std::string& args) {
  auto payload = json::parse(args);
  if (!payload) bench::die("bad arguments " + args);
  std::promise<Result<std::string>> reply;
  Invocation inv{std::string(cmd), std::move(*payload), nullptr, &state,
                 [&reply](Result<std::string> r) { reply.set_value(std::move(r)); }};
  if (!invoke_handler(std::move(inv))) bench::die(std::string(cmd) + " is not a command");
  return reply.get_future().get();
}

std::string must_call(AppState& state, std::string_view cmd, const std::string& args) {
  auto r = call(state, cmd, args);
  if (!r) bench::die(std::string(cmd) + ": " + r.error());
  return *r;
}

// The columns of TABLE, each as its name, but the integer key "id".
std::vector<std::string> copied_columns(sql::Connection& db, const std::string& table) {
  std::vector<std::string> cols;
  auto st = must(sql::query(db, "SELECT name,pk FROM pragma_table_info(?)", table));
  must(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string name, r.text(0));
    ORVEL_ASSIGN(std::int64_t pk, r.i64(1));
    if (!(pk == 1 && name == "id")) cols.push_back(name);
    return ok();
  }));
  return cols;
}

std::string joined(const std::vector<std::string>& cols, std::string_view skip = {},
                   std::string_view put = {}) {
  std::string out;
  for (const std::string& c : cols) {
    if (!out.empty()) out += ',';
    out += (c == skip && !put.empty()) ? std::string(put) : c;
  }
  return out;
}

// Builds the database of PROJECTS projects at PATH: the seeded database, one
// project of each villa model made through create_project, then copies of
// them (rows copied in SQL, one transaction) up to the count, in turn.
void build_office(const fs::path& path, std::int64_t projects) {
  const fs::path building = path.string() + ".building";
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(building.string() + s);
  fs::create_directories(path.parent_path());
  std::fprintf(stderr, "building %s ...\n", path.c_str());
  const auto t0 = Clock::now();
  {
    auto db = must(open_database(building.string()));
    must(seed_database(db, seed_document()));
    must(ensure_xer_template(db, seed_document()));
    AppState state(building.string(), std::move(db), std::nullopt);
    must(create_admin(state, kAdmin, kAdmin, kPassword));
    std::vector<std::int64_t> seeds;
    for (std::int64_t m = 1; m <= kModels; ++m) {
      NewProjectInput in;
      in.code = "P-" + std::to_string(m);
      in.name = "فيلا " + std::to_string(m);
      in.model_idx = static_cast<std::uint64_t>(m);
      in.start = 46000 + (m * 7) % 120;
      seeds.push_back(must(create_project(state, in)).project_id);
    }
    auto conn = must(state.db.lock());
    sql::Connection& c = *conn;
    std::vector<std::string> tables;
    {
      auto st = must(sql::query(c,
                                "SELECT m.name FROM sqlite_schema m WHERE m.type='table' AND "
                                "m.name<>'projects' AND EXISTS(SELECT 1 FROM "
                                "pragma_table_info(m.name) WHERE name='project_id') ORDER BY 1"));
      must(sql::each_row(st, [&](const sql::Statement& r) -> Status {
        ORVEL_ASSIGN(std::string t, r.text(0));
        tables.push_back(std::move(t));
        return ok();
      }));
    }
    const auto pcols = copied_columns(c, "projects");
    const std::string insert_project = "INSERT INTO projects(" + joined(pcols) + ") SELECT " +
                                       joined(pcols, "code", "?1") + " FROM projects WHERE id=?2";
    struct Copy {
      std::string sql;
    };
    std::vector<Copy> copies;
    for (const std::string& t : tables) {
      auto n = must(
          sql::query_i64(c, "SELECT count(*) FROM \"" + t + "\" WHERE project_id BETWEEN ? AND ?",
                         seeds.front(), seeds.back()));
      if (n == 0) continue;
      const auto cols = copied_columns(c, t);
      copies.push_back({"INSERT INTO \"" + t + "\"(" + joined(cols) + ") SELECT " +
                        joined(cols, "project_id", "?1") + " FROM \"" + t +
                        "\" WHERE project_id=?2"});
      std::fprintf(stderr, "  copying %s\n", t.c_str());
    }
    auto tx = must(sql::Transaction::begin(c));
    for (std::int64_t n = kModels + 1; n <= projects; ++n) {
      const std::int64_t src = seeds[static_cast<std::size_t>((n - 1) % kModels)];
      must(sql::execute(c, insert_project, "P-" + std::to_string(n), src));
      const std::int64_t id = c.last_insert_rowid();
      for (const Copy& cp : copies) must(sql::execute(c, cp.sql, id, src));
    }
    must(tx.commit());
    must(c.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  fs::rename(building, path);
  std::fprintf(stderr, "built %s in %.0f s\n", path.c_str(), ms_since(t0) / 1000);
}

// A started program on the office database of N projects, signed in.
struct Office {
  std::unique_ptr<AppState> state;
  std::vector<std::int64_t> projects;
  std::int64_t next = 0;  // the project the next per-project figure uses
};

std::unique_ptr<AppState> start(std::int64_t n) {
  const fs::path path = office_path(n);
  if (!fs::exists(path)) build_office(path, n);
  auto db = must(open_database(path.string()));
  // As the program's set-up does: the kept figures read in, the log's
  // checkpoints started.
  auto state = start_app_state(path.string(), std::move(db), std::nullopt);
  must(login(*state, kAdmin, kPassword));
  return state;
}

Office& office(std::int64_t n) {
  static std::map<std::int64_t, Office> kept;
  auto it = kept.find(n);
  if (it != kept.end()) return it->second;
  Office o;
  o.state = start(n);
  {
    auto db = must(o.state->db.lock());
    auto st = must(sql::query(*db, "SELECT id FROM projects WHERE deleted_at IS NULL ORDER BY id"));
    must(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(0));
      o.projects.push_back(id);
      return ok();
    }));
  }
  return kept.emplace(n, std::move(o)).first->second;
}

std::string project_arg(std::int64_t id) { return R"({"projectId":)" + std::to_string(id) + "}"; }

// A working activity of the project, picked once per project.
std::string activity_of(AppState& state, std::int64_t project) {
  auto db = must(state.db.lock());
  auto row = must(sql::query_row(*db,
                                 "SELECT act_id FROM prj_results WHERE project_id=? AND dur>0 "
                                 "ORDER BY start, act_id LIMIT 1 OFFSET 200",
                                 project));
  return must(row.text(0));
}

void finish(benchmark::State& st, double load_before) {
  st.counters["load1"] = std::max(load_before, load1());
}

// ---- per project: must not grow with the office ------------------------------

void BM_ScheduleView(benchmark::State& st) {
  Office& o = office(st.range(0));
  const double load = load1();
  for (auto _ : st) {
    const std::int64_t id = o.projects[static_cast<std::size_t>(o.next++ * 97) % o.projects.size()];
    benchmark::DoNotOptimize(must_call(*o.state, "project_schedule", project_arg(id)));
  }
  finish(st, load);
}
BENCHMARK(BM_ScheduleView)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SetDurationAndUndo(benchmark::State& st) {
  Office& o = office(st.range(0));
  const std::int64_t id = o.projects[o.projects.size() / 2];
  const std::string act = activity_of(*o.state, id);
  const double load = load1();
  double set_ms = 0, undo_ms = 0;
  int i = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    must_call(*o.state, "set_duration",
              R"({"projectId":)" + std::to_string(id) + R"(,"actId":")" + act + R"(","dur":)" +
                  std::to_string(2 + i++ % 7) + "}");
    set_ms += ms_since(t0);
    t0 = Clock::now();
    must_call(*o.state, "undo_redo", R"({"projectId":)" + std::to_string(id) + R"(,"redo":false})");
    undo_ms += ms_since(t0);
  }
  st.counters["set_duration_ms"] = set_ms / static_cast<double>(st.iterations());
  st.counters["undo_ms"] = undo_ms / static_cast<double>(st.iterations());
  st.counters["peak_mb"] = peak_mb();
  finish(st, load);
}
BENCHMARK(BM_SetDurationAndUndo)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_SaveBaseline(benchmark::State& st) {
  Office& o = office(st.range(0));
  const std::int64_t id = o.projects[o.projects.size() / 3];
  const double load = load1();
  for (auto _ : st) {
    must_call(*o.state, "save_baseline",
              R"({"projectId":)" + std::to_string(id) + R"(,"name":"b"})");
    st.PauseTiming();
    // The new baseline goes again, so runs do not pile up.
    std::int64_t newest = 0;
    {
      auto db = must(o.state->db.lock());
      newest =
          must(sql::query_i64(*db, "SELECT max(id) FROM prj_baselines WHERE project_id=?", id));
    }
    must_call(*o.state, "delete_baseline",
              R"({"projectId":)" + std::to_string(id) + R"(,"baselineId":)" +
                  std::to_string(newest) + "}");
    st.ResumeTiming();
  }
  finish(st, load);
}
BENCHMARK(BM_SaveBaseline)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- whole office -------------------------------------------------------------

// The weekend of the default calendar set to Friday and Saturday, then back
// (two iterations leave the database as it was).
std::string weekend_edit(int i) {
  return std::string(R"({"edit":{"op":"weekend","fri_sat":)") + (i % 2 == 0 ? "true" : "false") +
         "}}";
}

void BM_CalendarEditWholeOffice(benchmark::State& st) {
  Office& o = office(st.range(0));
  const double load = load1();
  double cpu = 0;
  int i = 0;
  for (auto _ : st) {
    const double c0 = cpu_seconds();
    must_call(*o.state, "calendar_edit", weekend_edit(i++));
    cpu += cpu_seconds() - c0;
  }
  st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
  st.counters["peak_mb"] = peak_mb();
  finish(st, load);
}
BENCHMARK(BM_CalendarEditWholeOffice)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// create_backup as the command does it: a snapshot of its own, the pages
// copied into a work file while the snapshot is checked beside them and
// others are served, then the copy named and its audit row written under the
// lock (the hold shown).
// One copy of the office as create_backup takes it, removed again; answers
// how long the lock was held to name it, in ms.
double backup_once(Office& o, std::int64_t n, int k) {
  const fs::path dir = office_path(n).parent_path() / "copies";
  fs::create_directories(dir);
  const std::string target = (dir / ("copy-" + std::to_string(k) + ".db")).string();
  fs::remove(target);
  std::optional<Snapshot> snapshot;
  {
    auto db = must(o.state->db.lock());
    snapshot = must(open_snapshot(*db));
  }
  if (!snapshot) bench::die("the office database gives no snapshot");
  WorkCopy copy = must(take_copy(*snapshot, target));
  snapshot.reset();
  const auto t0 = Clock::now();
  {
    auto db = must(o.state->db.lock());
    auto tx = must(sql::Transaction::begin(*db));
    must(audit(*db, std::nullopt, "backup", "database", "", target));
    must(copy.place(target, BackupTarget::kNew));
    must(tx.commit());
  }
  const double held = ms_since(t0);
  fs::remove(target);
  return held;
}

void BM_CreateBackup(benchmark::State& st) {
  Office& o = office(st.range(0));
  const double load = load1();
  double held_ms = 0;
  int n = 0;
  for (auto _ : st) held_ms += backup_once(o, st.range(0), n++);
  st.counters["lock_held_ms"] = held_ms / static_cast<double>(st.iterations());
  st.counters["GB"] = static_cast<double>(fs::file_size(office_path(st.range(0)))) / 1e9;
  finish(st, load);
}
BENCHMARK(BM_CreateBackup)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

// The program's end after a calendar edit of the default calendar (the log
// then holds every project's new rows, a hundred megabytes and more at
// 5,000), closed at once (second argument 0) or a few seconds later (2500
// ms): the end's work (the list's figures kept, the log merged into the
// database file, the connections closed), then the first list_projects of
// the next start. Counters: exit_ms and first_list_ms, per iteration.
void BM_ExitAfterCalendarEdit(benchmark::State& st) {
  const double load = load1();
  double exit_ms = 0, list_ms = 0;
  int i = 0;
  for (auto _ : st) {
    auto state = start(st.range(0));
    must_call(*state, "calendar_edit", weekend_edit(i++));
    std::this_thread::sleep_for(std::chrono::milliseconds(st.range(1)));
    const auto t0 = Clock::now();
    stop_app_state(*state);
    close_database(*state);
    state.reset();
    exit_ms += ms_since(t0);
    state = start(st.range(0));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(must_call(*state, "list_projects", "{}"));
    list_ms += ms_since(t1);
  }
  st.counters["exit_ms"] = exit_ms / static_cast<double>(st.iterations());
  st.counters["first_list_ms"] = list_ms / static_cast<double>(st.iterations());
  finish(st, load);
}
BENCHMARK(BM_ExitAfterCalendarEdit)
    ->Args({500, 0})
    ->Args({500, 2500})
    ->Args({5000, 0})
    ->Args({5000, 2500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// A fresh start each time: the first list after it. The second argument 1:
// with the figures kept beside the database by the start before (written by
// a list made before timing); 0: without them, counted from the result rows.
void BM_FirstListAfterStart(benchmark::State& st) {
  const double load = load1();
  const fs::path kept = office_path(st.range(0)).string() + ".figures";
  if (st.range(1)) must_call(*start(st.range(0)), "list_projects", "{}");
  for (auto _ : st) {
    st.PauseTiming();
    if (!st.range(1)) fs::remove(kept);
    auto state = start(st.range(0));
    st.ResumeTiming();
    benchmark::DoNotOptimize(must_call(*state, "list_projects", "{}"));
    st.PauseTiming();
    state.reset();
    st.ResumeTiming();
  }
  finish(st, load);
}
BENCHMARK(BM_FirstListAfterStart)
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Reads of another user (a project's schedule) every 20 ms while the whole
// office is rescheduled (second argument 0) or copied (1): the longest and
// the median wait for an answer.
void BM_ReadWhileWholeOffice(benchmark::State& st) {
  Office& o = office(st.range(0));
  const double load = load1();
  std::vector<double> waits;
  int i = 0;
  for (auto _ : st) {
    auto whole = std::async(std::launch::async, [&, i] {
      if (st.range(1) == 0) {
        must_call(*o.state, "calendar_edit", weekend_edit(i));
      } else {
        backup_once(o, st.range(0), i);
      }
    });
    ++i;
    std::size_t k = 0;
    while (whole.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      const std::int64_t id = o.projects[(k++ * 131) % o.projects.size()];
      const auto t0 = Clock::now();
      must_call(*o.state, "project_schedule", project_arg(id));
      waits.push_back(ms_since(t0));
    }
    whole.get();
  }
  std::sort(waits.begin(), waits.end());
  st.counters["reads"] = static_cast<double>(waits.size());
  st.counters["read_max_ms"] = waits.empty() ? 0 : waits.back();
  st.counters["read_median_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
  finish(st, load);
}
BENCHMARK(BM_ReadWhileWholeOffice)
    ->Args({500, 0})
    ->Args({5000, 0})
    ->Args({500, 1})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace orvel
