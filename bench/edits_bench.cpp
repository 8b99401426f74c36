// Edit operations on a project of the seeded template's size: undo snapshot
// capture and restore, and a relation change with its loop check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/db.h"
#include "store/loop_check.h"
#include "store/relations.h"
#include "store/undo.h"

namespace orvel {
namespace {

// A project shaped like one made from the built-in template: 1146 activities
// in phases of about 40, 1378 links (a chain plus cross links forward).
sql::Connection synthetic_project(const std::string& path) {
  auto db = open_database(path);
  if (!db) std::abort();
  Status s = db->exec(R"sql(
BEGIN;
INSERT INTO models(idx,name,basement,floors,roof,enabled) VALUES (1,'M1',0,2,1,1);
INSERT INTO calendars(id,name) VALUES (1,'Default');
INSERT INTO templates(id,name,version,status) VALUES (1,'T',1,'published');
INSERT INTO projects(id,code,name,model_idx,start_date,calendar_id,template_id,template_version)
  VALUES (1,'P-1','فيلا السيد',1,46000,1,1,1);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<1145)
INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,department,floor,executor,
  dur_default,scales,mask,keep_until_phase,roof_only,cancelled,slot,p6_task_id,p6_wbs_id,wbs_order,
  orig_name,orig_department,orig_executor)
  SELECT 1,i*10,'A'||(1000+i*10),'نشاط رقم '||i||' من أعمال الهيكل','Task',''||(i/40),
  'الإدارة الهندسية','الدور الأرضي','مقاول الباطن',(i%9)+1.0,i%2,'111111111',1.0+(i/200),0,0,0,
  100000+i,26000+i/40,i/40,'نشاط رقم '||i||' من أعمال الهيكل','الإدارة الهندسية','مقاول الباطن'
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<1144)
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,roof_cond,disabled)
  SELECT 1,i,'A'||(1000+i*10),'A'||(1000+(i+1)*10),'FS',0,'111111111','',0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<232)
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,roof_cond,disabled)
  SELECT 1,2000+i,'A'||(1000+i*40),'A'||(1000+i*40+70),'SS',2,'111101111','R',0 FROM n;
COMMIT;
)sql");
  if (!s) std::abort();
  return std::move(*db);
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
  auto db = synthetic_project(temp_db_path("capture.db", state));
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
  auto db = synthetic_project(temp_db_path("apply.db", state));
  auto snap = capture_undo_snapshot(db, 1);
  for (auto _ : state) {
    Status s = apply_undo_snapshot(db, 1, *snap);
    if (!s) state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_ApplyUndoSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RelationChangeWithLoopCheck(benchmark::State& state) {
  auto db = synthetic_project(temp_db_path("relation.db", state));
  for (auto _ : state) {
    // A new link far apart (full loop check), then its removal.
    auto r = upsert_relation(db, 1, "A1100", "A12000", "FS", 0);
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
  auto db = synthetic_project(temp_db_path("baseline.db", state));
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
  auto db = synthetic_project(temp_db_path("loop.db", state));
  for (auto _ : state) {
    auto g = relation_graph(db, 1);
    benchmark::DoNotOptimize(reaches(*g, "A12000", "A1100"));
  }
}
BENCHMARK(BM_LoopCheckOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel
