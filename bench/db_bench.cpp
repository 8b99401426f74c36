// Start-up costs of the database: a first start (open, migrate to the
// current schema, seed from the built-in document, store the XER template)
// and a later start on a seeded database, which only opens it and runs the
// two count queries of the seeding checks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/db.h"
#include "store/db_seed.h"
#include "store/seed.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using orvel::bench::TempDir;

void start(const std::string& path, benchmark::State& state) {
  auto db = orvel::open_database(path);
  if (!db) return state.SkipWithError(db.error().c_str());
  auto seeded = orvel::seed_database(*db, orvel::seed_document());
  if (!seeded) return state.SkipWithError(seeded.error().c_str());
  auto xer = orvel::ensure_xer_template(*db, orvel::seed_document());
  if (!xer) return state.SkipWithError(xer.error().c_str());
}

void BM_FirstStart(benchmark::State& state) {
  TempDir tmp;
  int n = 0;
  for (auto _ : state) {
    start((tmp.path / ("fresh" + std::to_string(n++) + ".db")).string(), state);
  }
}
BENCHMARK(BM_FirstStart)->Unit(benchmark::kMillisecond);

void BM_SeededStart(benchmark::State& state) {
  TempDir tmp;
  std::string path = (tmp.path / "seeded.db").string();
  start(path, state);
  for (auto _ : state) start(path, state);
}
BENCHMARK(BM_SeededStart)->Unit(benchmark::kMicrosecond);

}  // namespace
