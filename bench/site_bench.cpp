// Site link speed: the phones' project list (/api/data's body) for 20 and
// 500 projects of the seeded template with the longest single project's
// read among its steps, a batch of 4 updates with 8 photos of 300 KB each with
// the lock hold of one update, the update list over 10,000 stored updates,
// and drawing the pairing QR code. Then the site server through its socket
// under hostile phones: its memory and another phone's ping under each
// attack, with the machine's load beside them.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mobile/intake.h"
#include "app/mobile/qr.h"
#include "app/mobile/site_data.h"
#include "app/mobile/site_server.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/slow_peers.h"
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
#include "store/users.h"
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
    auto engineer = insert_user(*conn, "bench-eng", "مهندس", "secret-pass", "engineer");
    if (!engineer) std::abort();
    user_id = engineer->id;
    if (!pair_device(*conn, "bench", "00112233445566778899aabbccddeeff", user_id)) std::abort();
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
  std::int64_t user_id = 0;
  mobile::PhotoLedger ledger{mobile::PhotoLimits{UINT64_MAX, 0}};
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
    auto r =
        mobile::apply_site_updates(*s.app, *s.state, PhoneOfToken{1, s.user_id}, body, s.ledger);
    if (!r || r->find("applied")->to_double() != 4) std::abort();
  }
  state.counters["body_MB"] = double(batch(0, acts).size()) / (1 << 20);
}
BENCHMARK(BM_UpdateBatch)->Unit(benchmark::kMillisecond)->Iterations(10);

// A batch of 500 updates with 12 photos of 4 KB each, with fresh uids
// (range 0) or with uids such as "Z.", "Z," that all clean to the photo
// name of uids stored before (range 1): seconds for the whole batch.
void BM_CollidingPhotoNames(benchmark::State& state) {
  SiteBench& s = site();
  const auto acts = first_acts(s);
  const bool colliding = state.range(0) != 0;
  std::string jpeg = "\xFF\xD8";
  for (int i = 0; jpeg.size() < 4 * 1024 - 2; ++i) jpeg += char(i * 7919 % 251);
  jpeg += "\xFF\xD9";
  const std::string photo = "\"data:image/jpeg;base64," + base64_encode(jpeg) + "\"";
  static const std::string kMarks = "!#$%&()*+,./:;<=>?@[]^_`{|}~";
  static int round = 0;
  const auto body = [&](int r, bool again) {
    std::string out = R"({"updates":[)";
    for (int u = 0; u < 500; ++u) {
      const std::string uid =
          colliding
              ? "Z" + std::to_string(r) + std::string(1, kMarks[std::size_t(u) % kMarks.size()]) +
                    std::string(1, kMarks[std::size_t(u) / kMarks.size()]) + (again ? "~~" : "")
              : "fresh-" + std::to_string(r) + "-" + std::to_string(u);
      std::string escaped;
      for (char c : uid)
        escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
      out += u ? "," : "";
      out += R"({"uid":")" + escaped + R"(","project_id":1,"act_id":")" + acts[std::size_t(u % 4)] +
             R"(","at":"2026-01-02 10:00","pct":0.5,"photos":[)";
      for (int p = 0; p < 12; ++p) out += (p ? "," : "") + photo;
      out += "]}";
    }
    return out + "]}";
  };
  for (auto _ : state) {
    state.PauseTiming();
    const int r = ++round;
    if (colliding) {
      // The names these uids clean to are taken first, as earlier batches would.
      auto first = mobile::apply_site_updates(*s.app, *s.state, PhoneOfToken{1, s.user_id},
                                              body(r, false), s.ledger);
      if (!first) std::abort();
    }
    const std::string text = body(r, true);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto done =
        mobile::apply_site_updates(*s.app, *s.state, PhoneOfToken{1, s.user_id}, text, s.ledger);
    if (!done) std::abort();
    state.counters["batch_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["load"] = [] {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
  }();
}
BENCHMARK(BM_CollidingPhotoNames)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    if (!apply_site_update(**db, 1, s.user_id, u, names)) std::abort();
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

// ---- the site server under hostile phones ---------------------------------

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
  return 0;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The site server on a loopback port with phones paired for an engineer:
// phone 0 is the one that measures, the others attack.
struct SiteServing {
  SiteServing() {
    SiteBench& s = site();
    ::setenv("ORVEL_SITE_PORT", "0", 1);
    ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
    {
      auto db = s.state->db.lock();
      auto user = insert_user(**db, "site-eng", "مهندس", "secret-pass", "engineer");
      if (!user) std::abort();
      for (int i = 0; i < 21; ++i) {
        tokens.push_back("phone-" + std::to_string(100 + i) + "-0123456789abcdef0123456789");
        if (!pair_device(**db, "bench", tokens.back(), user->id)) std::abort();
      }
    }
    // The server's connection cap follows the open-file limit, as in the program.
    testing_support::raise_open_files(16384);
    auto started = mobile::start_site_server(*s.app);
    if (!started) std::abort();
    port = *started;
  }
  ~SiteServing() { mobile::stop_site_server(); }

  // Phone 0's ping, in ms.
  double ping_ms() const {
    net::HttpCall call;
    call.method = "GET";
    call.url = "http://127.0.0.1:" + std::to_string(port) + "/api/ping";
    call.headers = {{"X-Orvel-Token", tokens[0]}};
    call.timeout = std::chrono::seconds(30);
    const auto t0 = Clock::now();
    auto r = net::http_call(call);
    if (r.body.find("\"paired\":true") == std::string::npos) std::abort();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  std::vector<std::string> tokens;
  std::uint16_t port = 0;
};

SiteServing& serving() {
  static SiteServing instance;
  return instance;
}

// Pings of phone 0, one every 100 ms for SECONDS, into the counters.
void measure_pings(benchmark::State& state, const SiteServing& s, double seconds) {
  std::vector<double> ms;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    ms.push_back(s.ping_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  state.counters["ping_p50_ms"] = percentile(ms, 0.5);
  state.counters["ping_max_ms"] = percentile(ms, 1.0);
}

// Twenty batches of 50 MiB sent fast, then trickled a byte at a time: from
// one phone (range 0 = 1) or from twenty. The counters are the process's
// memory before, while they are held, and at its peak.
void BM_TrickledBatches(benchmark::State& state) {
  SiteServing& s = serving();
  const bool many_phones = state.range(0) > 1;
  const std::size_t size = 50u << 20;
  const std::string chunk(1 << 20, 'x');
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count
    const long before = status_kib("VmRSS:");
    std::vector<int> fds(20, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < 20; ++i) {
      senders.emplace_back([&, i] {
        int fd = testing_support::connect_loopback(s.port);
        const std::string& token = s.tokens[many_phones ? 1 + i : 1];
        const std::string head =
            "POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: " + token +
            "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent + 16 < size;) {
          ssize_t n =
              ::send(fd, chunk.data(), std::min(chunk.size(), size - 16 - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        fds[std::size_t(i)] = fd;
      });
    }
    for (std::thread& t : senders) t.join();
    for (int fd : fds) ::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    measure_pings(state, s, 4);
    state.counters["held_MB"] = double(status_kib("VmRSS:")) / 1024;
    state.counters["peak_MB"] = double(status_kib("VmHWM:")) / 1024;
    state.counters["before_MB"] = double(before) / 1024;
    state.counters["load"] = load_average();
    for (int fd : fds) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
BENCHMARK(BM_TrickledBatches)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// Four phones each send batches of N small updates, one after another, for
// 6 s; another phone pings meanwhile.
void BM_BatchFlood(benchmark::State& state) {
  SiteServing& s = serving();
  const auto acts = first_acts(site());
  const int n = static_cast<int>(state.range(0));
  static int serial = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::vector<std::thread> phones;
    for (int p = 1; p <= 4; ++p) {
      phones.emplace_back([&, p] {
        while (!stop) {
          std::string body = R"({"updates":[)";
          const int round = ++serial;
          for (int u = 0; u < n; ++u) {
            body += u ? "," : "";
            body += R"({"uid":"f)" + std::to_string(round) + "-" + std::to_string(u) +
                    R"(","project_id":1,"act_id":")" + acts[std::size_t(u % 4)] +
                    R"(","at":"2026-01-02 10:00","pct":0.5})";
          }
          body += "]}";
          net::HttpCall call;
          call.url = "http://127.0.0.1:" + std::to_string(s.port) + "/api/updates";
          call.headers = {{"X-Orvel-Token", s.tokens[std::size_t(p)]}};
          call.body = body;
          call.timeout = std::chrono::seconds(120);
          net::http_call(call);
          ++batches;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    measure_pings(state, s, 6);
    state.counters["load"] = load_average();
    stop = true;
    for (std::thread& t : phones) t.join();
    state.counters["batches"] = batches.load();
  }
}
BENCHMARK(BM_BatchFlood)->Arg(500)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Idle connections past the cap (4,096 with the open-file limit raised),
// each from its own address, while a phone sends a 20 MiB batch over about
// 10 s: whether it arrives whole (upload_ok 1).
void BM_ManyAddressesBesideAnUpload(benchmark::State& state) {
  SiteServing& s = serving();
  const std::size_t size = 20u << 20;
  for (auto _ : state) {
    std::atomic<bool> whole{false};
    std::thread upload([&] {
      int fd = testing_support::connect_loopback(s.port);
      const std::string head =
          "POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: " + s.tokens[1] +
          "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + R"({"updates":[]})";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string chunk(64 * 1024, ' ');
      for (std::size_t sent = 14; sent < size;) {
        ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      std::string reply;
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
      whole = reply.starts_with("HTTP/1.1 200");
      ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing_support::SlowPeers idle(s.port, static_cast<int>(state.range(0)), "GET / HTTP/1.1\r\n",
                                    true);
    measure_pings(state, s, 2);
    upload.join();
    state.counters["upload_ok"] = whole ? 1 : 0;
    state.counters["idle_connections"] = double(idle.size());
    state.counters["load"] = load_average();
  }
}
BENCHMARK(BM_ManyAddressesBesideAnUpload)->Arg(4300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
