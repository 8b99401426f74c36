// Start-up costs of the database: a first start (open, migrate to the
// current schema, seed from the built-in document, store the XER template)
// and a later start on a seeded database, which only opens it and runs the
// two count queries of the seeding checks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "store/db.h"
#include "store/db_seed.h"
#include "store/office_requests.h"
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

namespace {

// The record of forwarded writes letting 20,000 entries go that are past
// their time, each with a kept reply of REPLY_KB (10 computers' worth, each
// within its bound of kept replies): how long the longest step holds the
// database, the steps, and the whole.
void BM_OldRequestsGo(benchmark::State& state) {
  TempDir tmp;
  auto db = orvel::open_database((tmp.path / "requests.db").string());
  if (!db) return state.SkipWithError(db.error().c_str());
  const std::string reply(static_cast<std::size_t>(state.range(0)) * 1024, 'r');
  const std::int64_t now = 2'000'000'000;
  const std::int64_t old = now - orvel::kOfficeRequestKeepSeconds - 1;
  {
    auto tx = orvel::sql::Transaction::begin(*db);
    for (int i = 0; i < 20000; ++i)
      if (!orvel::record_office_request(*db, "device-" + std::to_string(i % 10),
                                        "r" + std::to_string(i), {"h", i + 1, true, reply}, old))
        return state.SkipWithError("insert");
    if (!tx || !tx->commit()) return state.SkipWithError("commit");
  }
  double longest_ms = 0;
  int steps = 0;
  for (auto _ : state) {
    for (bool more = true; more; ++steps) {
      const auto t0 = std::chrono::steady_clock::now();
      auto tx = orvel::sql::Transaction::begin(*db);
      auto left = orvel::prune_office_requests(*db, now);
      if (!tx || !left || !tx->commit()) return state.SkipWithError("prune");
      more = *left;
      longest_ms = std::max(
          longest_ms,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  state.counters["longest_step_ms"] = longest_ms;
  state.counters["steps"] = steps;
}
BENCHMARK(BM_OldRequestsGo)->Arg(2)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
