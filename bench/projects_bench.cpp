// Project store speed on the seeded template (about 1,150 activities):
// creating a project, recalculating it, its schedule view, and listing 500
// projects. The argument of a figure is the villa model it measures; model 14
// (half basement, three floors, stair house) schedules the most activities.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "store/catalog.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/projects.h"
#include "store/schedule_view.h"
#include "store/seed.h"

namespace orvel {
namespace {

// One seeded database in a temporary folder for the whole program.
struct BenchDb {
  BenchDb() {
    char tmpl[] = "/tmp/orvel-projects-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    auto conn = open_database(dir + "/corvantis.db");
    if (!conn) std::abort();
    db = std::move(*conn);
    if (!seed_database(db, seed_document()) || !ensure_xer_template(db, seed_document()))
      std::abort();
    auto d = default_template_and_calendar(db);
    if (!d) std::abort();
    template_id = d->template_id;
    calendar_id = d->calendar_id;
  }
  ~BenchDb() {
    db = sql::Connection();
    std::filesystem::remove_all(dir);
  }

  // Project number N on MODEL, or on the models in turn.
  NewProjectRecord record(std::int64_t n, std::optional<std::int64_t> model) const {
    NewProjectRecord r;
    r.code = "B-" + std::to_string(n);
    r.name = "bench";
    r.model_idx = model.value_or(1 + n % 18);
    r.start_date = 46030;
    r.calendar_id = calendar_id;
    r.template_id = template_id;
    return r;
  }

  std::int64_t create(std::int64_t n, std::optional<std::int64_t> model = std::nullopt) {
    auto id = insert_project_from_template(db, record(n, model));
    if (!id) {
      std::fprintf(stderr, "%s\n", id.error().c_str());
      std::abort();
    }
    return *id;
  }

  std::string dir;
  sql::Connection db;
  std::int64_t template_id = 0;
  std::int64_t calendar_id = 0;
  std::int64_t next = 0;
};

BenchDb& bench_db() {
  static BenchDb instance;
  return instance;
}

void BM_CreateProject(benchmark::State& state) {
  BenchDb& b = bench_db();
  for (auto _ : state) benchmark::DoNotOptimize(b.create(b.next++));
}
BENCHMARK(BM_CreateProject)->Unit(benchmark::kMillisecond);

void BM_RecalcProjectResults(benchmark::State& state) {
  BenchDb& b = bench_db();
  const std::int64_t id = b.create(b.next++, state.range(0));
  for (auto _ : state) {
    auto r = recalc_project_results(b.db, id);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecalcProjectResults)->Arg(4)->Arg(13)->Arg(14)->Unit(benchmark::kMillisecond);

void BM_ScheduleView(benchmark::State& state) {
  BenchDb& b = bench_db();
  const std::int64_t id = b.create(b.next++, state.range(0));
  if (!recalc_project_results(b.db, id)) std::abort();
  for (auto _ : state) {
    auto v = load_schedule(b.db, id);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ScheduleView)->Arg(4)->Arg(13)->Arg(14)->Unit(benchmark::kMillisecond);

// The view as it is opened after an edit: one activity's duration changed and
// the project recalculated (not timed), so that what was kept of the project
// is partly stale.
void BM_ScheduleViewAfterAnEdit(benchmark::State& state) {
  BenchDb& b = bench_db();
  const std::int64_t id = b.create(b.next++, state.range(0));
  if (!recalc_project_results(b.db, id)) std::abort();
  auto act = sql::query_row(b.db,
                            "SELECT act_id FROM prj_results WHERE project_id=? AND dur>0 "
                            "ORDER BY start, act_id LIMIT 1 OFFSET 400",
                            id);
  if (!act) std::abort();
  const std::string act_id = *act->text(0);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!sql::execute(b.db,
                      "UPDATE prj_activities SET manual_dur=? WHERE project_id=? AND act_id=?",
                      1.0 + (i++ % 9), id, act_id) ||
        !recalc_project_results(b.db, id))
      std::abort();
    state.ResumeTiming();
    auto v = load_schedule(b.db, id);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ScheduleViewAfterAnEdit)->Arg(4)->Arg(13)->Arg(14)->Unit(benchmark::kMillisecond);

// 500 live projects, every one calculated, in a database of their own.
BenchDb& five_hundred() {
  static BenchDb b;
  static bool filled = false;
  if (!filled) {
    for (std::int64_t n = 0; n < 500; ++n) {
      const std::int64_t id = b.create(n);
      if (!recalc_project_results(b.db, id)) std::abort();
    }
    filled = true;
  }
  return b;
}

void BM_List500Projects(benchmark::State& state) {
  BenchDb& b = five_hundred();
  for (auto _ : state) {
    auto list = list_project_summaries(b.db);
    if (!list) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List500Projects)->Unit(benchmark::kMillisecond);

// The list right after one project was recalculated (the recalculation is
// not timed).
void BM_List500ProjectsAfterAnEdit(benchmark::State& state) {
  BenchDb& b = five_hundred();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!recalc_project_results(b.db, 1 + n++ % 500)) std::abort();
    state.ResumeTiming();
    auto list = list_project_summaries(b.db);
    if (!list) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List500ProjectsAfterAnEdit)->Unit(benchmark::kMillisecond);

// The first list on a connection just opened, as after a start of the
// program: every project's figures are counted from its stored rows once.
void BM_List500ProjectsFirstAfterStart(benchmark::State& state) {
  BenchDb& b = five_hundred();
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open_database(b.dir + "/corvantis.db");
    if (!conn) std::abort();
    state.ResumeTiming();
    auto list = list_project_summaries(*conn);
    if (!list) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List500ProjectsFirstAfterStart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
