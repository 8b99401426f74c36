// Edit operations on a project made from the seeded template: undo snapshot
// capture and restore, and a relation change with its loop check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "must.h"
#include "store/db.h"
#include "store/loop_check.h"
#include "store/projects.h"
#include "store/relations.h"
#include "store/seed.h"
#include "store/template_versions.h"
#include "store/undo.h"

namespace orvel {
namespace {

using bench::die;
using bench::must;

// The villa model that schedules the most activities of the built-in template
// (half basement, three floors, stair house: 994 of them).
constexpr std::uint64_t kLargestModel = 14;

// A project made from the built-in seeded template (1146 activities, 1378
// links) for the largest villa model, scheduled once. Project id 1.
sql::Connection seeded_project(const std::string& path) {
  sql::Connection db = must(open_database(path));
  Bundle bundle = must(read_bundle(seed_document()));
  std::int64_t model_idx = 0;
  for (const VillaModel& m : bundle.template_.models) {
    must(sql::execute(
        db, "INSERT INTO models(idx,name,basement,floors,roof,enabled) VALUES (?,?,?,?,?,?)",
        static_cast<std::int64_t>(m.index), m.name, static_cast<std::int64_t>(m.basement),
        static_cast<std::int64_t>(m.floors), static_cast<std::int64_t>(m.roof), m.enabled));
    if (m.index == kLargestModel) model_idx = static_cast<std::int64_t>(m.index);
  }
  must(sql::execute(db, "INSERT INTO calendars(id,name) VALUES (1,?)", bundle.calendar_name));
  NewProjectRecord rec;
  rec.code = "B-1";
  rec.name = "فيلا للقياس";
  if (!model_idx) die("no model " + std::to_string(kLargestModel));
  rec.model_idx = model_idx;
  rec.start_date = 46000;
  rec.calendar_id = 1;
  rec.template_id = must(insert_template(db, bundle.template_name, bundle.template_));
  if (must(insert_project_from_template(db, rec)) != 1) die("project id is not 1");
  must(recalc_project_results(db, 1));
  return db;
}

// Arg 0: a database file (commits wait for the disk); arg 1: in memory.
std::string temp_db_path(const char* name, const benchmark::State& state) {
  if (state.range(0) == 1) return ":memory:";
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") / "orvel_edits_bench";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / name);
  return (dir / name).string();
}

void BM_CaptureUndoSnapshot(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("capture.db", state));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto snap = capture_undo_snapshot(db, 1);
    if (!snap) state.SkipWithError(snap.error().c_str());
    bytes = snap->size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureUndoSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ApplyUndoSnapshot(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("apply.db", state));
  auto snap = capture_undo_snapshot(db, 1);
  for (auto _ : state) {
    Status s = apply_undo_snapshot(db, 1, *snap);
    if (!s) state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_ApplyUndoSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole restore: the snapshot put back, then the schedule recomputed.
void BM_RestoreUndoSnapshot(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("restore.db", state));
  auto snap = capture_undo_snapshot(db, 1);
  for (auto _ : state) {
    Status s = restore_undo_snapshot(db, 1, *snap);
    if (!s) state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_RestoreUndoSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The costliest new link for the loop check: from an empty slot (no links)
// to the second activity, whose successors are nearly the whole network.
struct FarPair {
  std::string pred, succ;
};
FarPair far_pair(sql::Connection& db) {
  auto slot = must(sql::query_row(db,
                                  "SELECT act_id FROM prj_activities WHERE project_id=1 AND "
                                  "slot=1 ORDER BY seq LIMIT 1"));
  auto second = must(sql::query_row(db,
                                    "SELECT act_id FROM prj_activities WHERE project_id=1 AND "
                                    "slot=0 ORDER BY seq LIMIT 1 OFFSET 1"));
  return {must(slot.text(0)), must(second.text(0))};
}

void BM_RelationChangeWithLoopCheck(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("relation.db", state));
  FarPair pair = far_pair(db);
  for (auto _ : state) {
    auto r = upsert_relation(db, 1, pair.pred, pair.succ, "FS", 0);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    if (!sql::execute(db, "DELETE FROM prj_relations WHERE project_id=1 AND origin='custom'"))
      std::abort();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RelationChangeWithLoopCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same rows written by plain prepared inserts in one transaction: what
// the database alone costs on this machine, to read the figures above by.
void BM_BaselineInsertRows(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("baseline.db", state));
  auto snap = capture_undo_snapshot(db, 1);
  for (auto _ : state) {
    Status s = db.exec(
        "BEGIN; CREATE TEMP TABLE a AS SELECT * FROM prj_activities; CREATE TEMP TABLE r AS "
        "SELECT * FROM prj_relations; DELETE FROM prj_relations; DELETE FROM prj_activities; "
        "INSERT INTO prj_activities SELECT * FROM temp.a; INSERT INTO prj_relations SELECT * FROM "
        "temp.r; DROP TABLE temp.a; DROP TABLE temp.r; COMMIT;");
    if (!s) state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_BaselineInsertRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoopCheckOnly(benchmark::State& state) {
  auto db = seeded_project(temp_db_path("loop.db", state));
  FarPair pair = far_pair(db);
  for (auto _ : state) {
    auto g = relation_graph(db, 1);
    benchmark::DoNotOptimize(reaches(*g, pair.succ, pair.pred));
  }
}
BENCHMARK(BM_LoopCheckOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel
