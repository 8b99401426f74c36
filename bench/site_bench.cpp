// Site link speed: the phones' project list (/api/data's body) for 20 and
// 500 projects of the seeded template with the longest single project's
// read among its steps, a batch of 4 updates with 8 photos of 300 KB each with
// the lock hold of one update, the update list over 10,000 stored updates,
// and drawing the pairing QR code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/mobile/intake.h"
#include "app/mobile/qr.h"
#include "app/mobile/site_data.h"
#include "app/state.h"
#include "core/base64.h"
#include "core/big_buffer.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/mobile.h"
#include "store/projects.h"
#include "store/seed.h"
#include "store/site_updates.h"
#include "temp_dir.h"

namespace orvel {
namespace {

// The allocator set as the program sets it at start.
const bool kProgramHeap = (keep_freed_memory(), true);

using Clock = std::chrono::steady_clock;

// The longest single project's view by the project list's loader: about its
// read transaction. Views are built on several threads at once.
std::atomic<double> g_longest_load_ms = 0;

Result<ProjectTracking> timed_loader(sql::Connection& db, std::int64_t id, Day today) {
  const auto t0 = Clock::now();
  auto view = phone_tracking_loader()(db, id, today);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  double longest = g_longest_load_ms.load();
  while (ms > longest && !g_longest_load_ms.compare_exchange_weak(longest, ms)) {
  }
  return view;
}

struct SiteBench {
  SiteBench() {
    ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    const auto app_dir = dir.path / "com.corvantis.planner";
    std::filesystem::create_directories(app_dir);
    auto conn = open_database((app_dir / "corvantis.db").string());
    if (!conn || !seed_database(*conn, seed_document())) std::abort();
    auto d = default_template_and_calendar(*conn);
    if (!d) std::abort();
    template_id = d->template_id;
    calendar_id = d->calendar_id;
    if (!pair_device(*conn, "bench", "00112233445566778899aabbccddeeff", std::nullopt))
      std::abort();
    app = std::make_unique<AppHandle>(shell, opener, std::vector<std::string>{"orvel"});
    app->register_state(std::make_unique<AppState>("", std::move(*conn), std::nullopt));
    state = app->state();
  }

  void ensure_projects(std::int64_t n) {
    auto db = state->db.lock();
    for (; projects < n; ++projects) {
      NewProjectRecord r;
      r.code = "B-" + std::to_string(projects);
      r.name = "bench";
      r.model_idx = 1 + projects % 18;
      r.start_date = 46030;
      r.calendar_id = calendar_id;
      r.template_id = template_id;
      if (!insert_project_from_template(**db, r)) std::abort();
    }
  }

  bench::TempDir dir;
  platform::FakeShell shell;
  platform::FakeOpener opener;
  std::unique_ptr<AppHandle> app;
  AppState* state = nullptr;
  std::int64_t template_id = 0;
  std::int64_t calendar_id = 0;
  std::int64_t projects = 0;
};

SiteBench& site() {
  static SiteBench instance;
  return instance;
}

// CPU time of every thread of the process so far.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_SiteData(benchmark::State& state) {
  SiteBench& s = site();
  s.ensure_projects(state.range(0));
  const bool gzip = state.range(1) != 0;
  g_longest_load_ms = 0;
  std::size_t bytes = 0;
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) {
    auto body = mobile::site_data_body(*s.state, 46100, gzip, &timed_loader);
    if (!body) std::abort();
    bytes = body->size();
  }
  // The work of every thread per reply: what a machine with fewer cores
  // would have to share among them.
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu0) / double(state.iterations());
  state.counters["reply_KB"] = double(bytes) / 1024;
  state.counters["longest_read_ms"] = g_longest_load_ms.load();
}
BENCHMARK(BM_SiteData)
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

std::string photo_entry() {
  std::string jpeg = "\xFF\xD8";
  for (int i = 0; jpeg.size() < 300 * 1024 - 2; ++i) jpeg += char(i * 7919 % 251);
  jpeg += "\xFF\xD9";
  return "data:image/jpeg;base64," + base64_encode(jpeg);
}

// A batch of 4 updates of activities of the first project, 8 photos each.
std::string batch(int serial, const std::vector<std::string>& acts) {
  static const std::string photo = photo_entry();
  std::string body = R"({"updates":[)";
  for (int u = 0; u < 4; ++u) {
    body += u ? "," : "";
    body += R"({"uid":"b)" + std::to_string(serial) + "-" + std::to_string(u) +
            R"(","project_id":1,"act_id":")" + acts[std::size_t(u)] +
            R"(","at":"2026-01-02 10:00","pct":0.5,"photos":[)";
    for (int p = 0; p < 8; ++p) body += (p ? ",\"" : "\"") + photo + "\"";
    body += "]}";
  }
  return body + "]}";
}

std::vector<std::string> first_acts(SiteBench& s) {
  s.ensure_projects(1);
  auto db = s.state->db.lock();
  auto st = sql::query(**db,
                       "SELECT act_id FROM prj_activities WHERE project_id=1 AND slot=0 "
                       "ORDER BY seq LIMIT 4");
  std::vector<std::string> out;
  while (st && st->step().value_or(false)) out.push_back(st->text(0).value());
  return out;
}

void BM_UpdateBatch(benchmark::State& state) {
  SiteBench& s = site();
  const auto acts = first_acts(s);
  static int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = batch(++serial, acts);
    state.ResumeTiming();
    auto r = mobile::apply_site_updates(*s.app, *s.state, PhoneOfToken{1, std::nullopt}, body);
    if (!r || r->find("applied")->to_double() != 4) std::abort();
  }
  state.counters["body_MB"] = double(batch(0, acts).size()) / (1 << 20);
}
BENCHMARK(BM_UpdateBatch)->Unit(benchmark::kMillisecond)->Iterations(10);

// What one update holds the lock for: the store's check, progress write and row.
void BM_ApplyOneUpdateUnderLock(benchmark::State& state) {
  SiteBench& s = site();
  const auto acts = first_acts(s);
  static int serial = 0;
  std::vector<std::string> names;
  for (int p = 0; p < 8; ++p) names.push_back("x_" + std::to_string(p) + ".jpg");
  for (auto _ : state) {
    SiteUpdateIn u;
    u.uid = "one-" + std::to_string(++serial);
    u.project_id = 1;
    u.act_id = acts[std::size_t(serial % 4)];
    u.at = "2026-01-02 10:00";
    u.pct = (serial % 10) / 10.0;
    auto db = s.state->db.lock();
    if (!apply_site_update(**db, 1, std::nullopt, u, names)) std::abort();
  }
}
BENCHMARK(BM_ApplyOneUpdateUnderLock)->Unit(benchmark::kMicrosecond);

void BM_SiteUpdatesList(benchmark::State& state) {
  SiteBench& s = site();
  s.ensure_projects(2);
  {
    auto db = s.state->db.lock();
    auto count = sql::query(**db, "SELECT count(*) FROM site_updates");
    count->step();
    std::int64_t have = count->i64(0).value();
    for (; have < 10000; ++have) {
      if (!sql::execute(**db,
                        "INSERT INTO site_updates(uid,project_id,act_id,device_id,at,pct,photos,"
                        "received_at) VALUES (?,?,?,1,'2026-01-02 10:00',0.5,'[\"a_0.jpg\"]',"
                        "datetime('2026-01-01','+' || ? || ' minutes'))",
                        "l" + std::to_string(have), 1 + have % 2, "A1000", have))
        std::abort();
    }
  }
  for (auto _ : state) {
    auto db = s.state->db.lock();
    auto rows = list_site_updates(**db, std::nullopt, 100);
    if (!rows || rows->size() != 100) std::abort();
  }
}
BENCHMARK(BM_SiteUpdatesList)->Unit(benchmark::kMillisecond);

void BM_RenderQrSvg(benchmark::State& state) {
  const std::string link = "http://192.168.100.200:8765/#t=" + std::string(48, 'c');
  for (auto _ : state) benchmark::DoNotOptimize(mobile::render_qr_svg(link));
}
BENCHMARK(BM_RenderQrSvg)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel
