// The site office's records and backups: a copy and a restore of a large
// database (about 300 MB, the size of 500 projects), the automatic copy's
// check when today's copy exists, the record lists at their working sizes,
// a report at the photo limit and one inspection-gate check.
//
// The large database is the seeded program database with 500 calculated
// projects of the seeded template (ORVEL_BENCH_PROJECTS changes the number)
// and owner reports with photos spread over them up to about 300 MB in all
// (ORVEL_BENCH_MB): nothing but the program's own tables, so that a restore
// takes it. The copy and the restore report, beside their time, the seconds
// they hold the database lock ("locked_s"), which other commands wait for.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/cmd/backup.h"
#include "core/days.h"
#include "core/json/value.h"
#include "store/audit.h"
#include "store/backup.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/finance.h"
#include "store/projects.h"
#include "store/qa.h"
#include "store/reports.h"
#include "store/seed.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;

using orvel::bench::TempDir;

// A seeded database with one project; answers the project id.
std::int64_t seeded(Connection& db, const std::string& code = "B-1", std::int64_t model = 13) {
  (void)seed_database(db, seed_document());
  auto defaults = default_template_and_calendar(db);
  NewProjectRecord r;
  r.code = code;
  r.name = "bench";
  r.model_idx = model;
  r.start_date = 46000;
  r.calendar_id = defaults ? defaults->calendar_id : 1;
  r.template_id = defaults ? defaults->template_id : 1;
  return insert_project_from_template(db, r).value_or(0);
}

std::int64_t bench_number(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoll(v) : fallback;
}

// The large database, built once per process.
const fs::path& large_database() {
  static TempDir dir;
  static fs::path path = [] {
    fs::path p = dir.path / "large.db";
    auto db = open_database(p.string());
    if (!db || !ensure_xer_template(*db, seed_document())) std::abort();
    const std::int64_t projects = bench_number("ORVEL_BENCH_PROJECTS", 500);
    for (std::int64_t n = 0; n < projects; ++n) {
      const std::int64_t id = seeded(*db, "B-" + std::to_string(n), 1 + n % 18);
      if (id == 0 || !recalc_project_results(*db, id)) std::abort();
    }
    // Reports with photos up to the size asked for, a few per project.
    const auto now = static_cast<std::int64_t>(fs::file_size(p));
    const std::int64_t wanted = bench_number("ORVEL_BENCH_MB", 300) * 1024 * 1024;
    constexpr std::int64_t kPhotoBytes = 200 * 1024;  // as hex text
    const std::int64_t reports = std::max<std::int64_t>(0, (wanted - now) / kPhotoBytes);
    if (!sql::execute(*db,
                      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<?-1) "
                      "INSERT INTO prj_reports(project_id, seq, code, period_from, period_to, "
                      "data_date, photos) SELECT (SELECT min(id) FROM projects) + i % ?, i, "
                      "'R-' || i, 46000, 46030, 46030, '[\"' || hex(randomblob(?)) || '\"]' "
                      "FROM n",
                      reports, projects, kPhotoBytes / 2))
      std::abort();
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return p;
  }();
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// create_backup's work: the pages copied from a snapshot of its own and
// verified while the program goes on, then the copy named and its audit row
// written under the lock.
void BM_CreateBackup(benchmark::State& state) {
  auto live = open_database(large_database().string());
  if (!live) return state.SkipWithError(live.error().c_str());
  TempDir out;
  int n = 0;
  double locked = 0;
  for (auto _ : state) {
    const std::string target = (out.path / ("copy" + std::to_string(n++) + ".db")).string();
    auto snapshot = open_snapshot(*live);
    if (!snapshot || !*snapshot) return state.SkipWithError("no snapshot");
    auto copy = take_copy(**snapshot, target);
    if (!copy) return state.SkipWithError(copy.error().c_str());
    const auto start = std::chrono::steady_clock::now();
    auto tx = sql::Transaction::begin(*live);
    if (!tx || !audit(*live, std::nullopt, "backup", "database", "", target) ||
        !copy->place(target, BackupTarget::kNew) || !tx->commit())
      return state.SkipWithError("not placed");
    locked += seconds_since(start);
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(large_database())) / 1048576.0;
  state.counters["locked_s"] = locked / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CreateBackup)->Unit(benchmark::kSecond)->Iterations(2);

// The check every copy gets before it is named, alone.
void BM_VerifyCopy(benchmark::State& state) {
  TempDir out;
  const std::string copy = (out.path / "copy.db").string();
  {
    auto live = open_database(large_database().string());
    if (!live || !write_backup(*live, copy)) return state.SkipWithError("no copy");
  }
  for (auto _ : state) {
    auto r = verify_backup(copy);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_VerifyCopy)->Unit(benchmark::kSecond)->Iterations(2);

// The restore core's database work: the candidate checked and migrated and
// the safety copy taken from a snapshot (without the lock), then under the
// lock the snapshot found current, the safety copy named and the live data
// replaced.
void BM_Restore(benchmark::State& state) {
  TempDir dir;
  const fs::path source = dir.path / "source.db";
  const fs::path live_file = dir.path / "live.db";
  {
    auto big = open_database(large_database().string());
    if (!big || !write_backup(*big, source.string()) || !write_backup(*big, live_file.string()))
      return state.SkipWithError("no source");
  }
  // The live data as large as the copy that replaces it.
  auto live = open_database(live_file.string());
  if (!live) return state.SkipWithError(live.error().c_str());
  int n = 0;
  double locked = 0;
  for (auto _ : state) {
    auto candidate = prepare_restore(source.string(), dir.path.string(), [](Connection& c) {
      return ensure_xer_template(c, seed_document());
    });
    if (!candidate) return state.SkipWithError(candidate.error().c_str());
    // The safety copy from a snapshot, kept because nothing changed since.
    const std::string safety = (dir.path / ("safety" + std::to_string(n++) + ".db")).string();
    auto mark = change_mark(*live);
    auto snapshot = open_snapshot(*live);
    if (!mark || !snapshot || !*snapshot) return state.SkipWithError("no snapshot");
    auto copy = take_copy(**snapshot, safety);
    if (!copy) return state.SkipWithError(copy.error().c_str());
    snapshot->reset();
    const auto start = std::chrono::steady_clock::now();
    if (change_mark(*live).value_or(0) != *mark) return state.SkipWithError("changed");
    if (!copy->place(safety, BackupTarget::kNew)) return state.SkipWithError("not placed");
    auto replaced = replace_live(*live, candidate->path());
    if (!replaced) return state.SkipWithError(replaced.error().c_str());
    locked += seconds_since(start);
  }
  state.counters["locked_s"] = locked / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Restore)->Unit(benchmark::kSecond)->Iterations(2);

// What auto_backup does when today's copy is there: settings, the project
// count, the folder's listing among 30 files.
void BM_AutoBackupTodayExists(benchmark::State& state) {
  TempDir dir;
  auto db = open_database((dir.path / "live.db").string());
  if (!db) return state.SkipWithError(db.error().c_str());
  seeded(*db);
  const std::string today = format_day(today_local_day());
  for (int i = 0; i < 30; ++i) {
    std::ofstream(dir.path / ("Orvel_auto_" + format_day(today_local_day() - i) + ".db")) << "x";
  }
  for (auto _ : state) {
    auto settings = load_app_settings(*db);
    auto projects = count_projects(*db);
    std::error_code ec;
    std::vector<fs::directory_entry> entries{fs::directory_iterator(dir.path, ec),
                                             fs::directory_iterator()};
    bool exists = has_auto_backup_for_day(today, entries);
    benchmark::DoNotOptimize(settings);
    benchmark::DoNotOptimize(projects);
    if (!exists) return state.SkipWithError("today's copy not found");
  }
}
BENCHMARK(BM_AutoBackupTodayExists)->Unit(benchmark::kMillisecond);

struct RecordsDb {
  Connection db;
  std::int64_t project = 0;
  std::string act;
  RecordsDb() {
    db = std::move(*open_database(":memory:"));
    project = seeded(db);
    act =
        sql::query_row(db, "SELECT act_id FROM prj_activities WHERE project_id=? LIMIT 1", project)
            ->text(0)
            .value_or("");
  }
};

void BM_QaList200(benchmark::State& state) {
  RecordsDb r;
  Inspection in;
  in.act_id = r.act;
  in.kind = "concrete";
  in.status = "failed";
  for (std::string_view item : qa_trades()[0].items)
    in.items.push_back({std::string(item), "fail", "ملاحظة"});
  in.photos = {"qa_0123456789abcdef.jpg", "qa_fedcba9876543210.jpg"};
  for (int i = 0; i < 200; ++i) (void)save_inspection(r.db, r.project, in, QaSigner{1, "x"});
  for (auto _ : state) benchmark::DoNotOptimize(list_inspections(r.db, r.project));
}
BENCHMARK(BM_QaList200)->Unit(benchmark::kMillisecond);

void BM_FinanceGet100(benchmark::State& state) {
  RecordsDb r;
  Finance f;
  for (int i = 1; i <= 10; ++i) f.parties.push_back({i, "out", "مقاول " + std::to_string(i), 1e6});
  for (int i = 0; i < 100; ++i) {
    Payment p;
    p.party_seq = i % 10 + 1;
    p.name = "دفعة " + std::to_string(i);
    p.pct = 10;
    p.trigger_act = r.act;
    p.note = "ملاحظة";
    f.payments.push_back(p);
  }
  if (auto s = save_finance(r.db, r.project, f); !s) return state.SkipWithError(s.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(load_finance(r.db, r.project));
}
BENCHMARK(BM_FinanceGet100)->Unit(benchmark::kMillisecond);

// 100 reports, each with a header, figures and eight captioned photos of
// the given size in kB (0: photo objects without pictures).
void BM_ListReports100(benchmark::State& state) {
  RecordsDb r;
  NewReport rep;
  rep.period_from = 46000;
  rep.period_to = 46030;
  rep.header =
      json::Value(json::Object{{"to", json::Value("المالك")}, {"notes", json::Value("...")}});
  rep.kpi =
      json::Value(json::Object{{"pct", json::Value(0.42)}, {"late", json::Value(int64_t{3})}});
  json::Array photos;
  for (int i = 0; i < 8; ++i) {
    photos.push_back(json::Value(json::Object{
        {"src", json::Value("data:image/jpeg;base64," + std::string(state.range(0) * 1024, 'A'))},
        {"caption", json::Value("صورة")}}));
  }
  rep.photos = json::Value(std::move(photos));
  for (int i = 0; i < 100; ++i) (void)insert_report(r.db, r.project, rep, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(query_reports(r.db, r.project, "monthly"));
}
BENCHMARK(BM_ListReports100)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_AddReportAtPhotoLimit(benchmark::State& state) {
  RecordsDb r;
  NewReport rep;
  rep.period_from = 46000;
  rep.period_to = 46030;
  json::Array photos;
  const std::size_t each = (kReportPhotosBytes - 1024) / 8 - 64;
  for (int i = 0; i < 8; ++i) {
    photos.push_back(json::Value(json::Object{{"src", json::Value(std::string(each, 'A'))},
                                              {"caption", json::Value("صورة")}}));
  }
  rep.photos = json::Value(std::move(photos));
  for (auto _ : state) {
    auto s = insert_report(r.db, r.project, rep, std::nullopt);
    if (!s) return state.SkipWithError(s.error().c_str());
  }
}
BENCHMARK(BM_AddReportAtPhotoLimit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckQaGate(benchmark::State& state) {
  RecordsDb r;
  (void)set_qa_gate(r.db, true);
  (void)sql::execute(r.db, "UPDATE prj_activities SET name=? WHERE project_id=? AND act_id=?",
                     std::string(qa_trades()[3].keywords[0]) + " الدور الأول", r.project, r.act);
  for (auto _ : state) benchmark::DoNotOptimize(check_qa_gate(r.db, r.project, r.act, true));
}
BENCHMARK(BM_CheckQaGate)->Unit(benchmark::kMicrosecond);

}  // namespace
