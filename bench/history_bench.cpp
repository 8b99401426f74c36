// The office that works all year: what a write costs as its history grows,
// and what memory writes keep. A main device of 40 projects serves its
// office and its phones on loopback ports; this process is also one linked
// computer and one phone.
// - set_duration from the linked computer, set_duration on the main device
//   itself, a phone's batch of 4 updates, a linked computer's reads after a
//   change notice and a phone's /api/data, each with an empty history
//   (history:0) and again after 200,000 audit rows and 100,000 phone
//   updates have been added (history:1): median and p95 in ms, and the
//   SQLite virtual-machine steps run per call (by the writer and the
//   readers), a count the machine's load does not move. The two medians of
//   a write are to stay within 1.2x.
// - the bytes the process holds over 10,000 linked writes after 2,000 to
//   warm up, per 1,000 writes (goal: at most 100 KB), with what the
//   allocator counts in use and the resident size beside them.
// - an office day at a steady rate (linked and local edits with undo, phone
//   batches, reads and revision polls): each route's median in the first
//   and the last fifth of the run, the process's CPU time and SQLite steps
//   per second in both. Its length in minutes is the argument
//   (ORVEL_OFFICE_DAY_MINUTES overrides it: 45 for the whole day).
// With ORVEL_BENCH_SQL=1 each route also prints the statements that ran
// most virtual-machine steps per call.
// Each figure carries the machine's one-minute load average ("load1").
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/router.h"
#include "app/mobile/site_server.h"
#include "app/net/wire/http_client.h"
#include "core/big_buffer.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "linked_office.h"
#include "store/mobile.h"

namespace orvel {
namespace {

// The allocator set as the program sets it at start.
const bool kProgramHeap = (keep_freed_memory(), true);

using bench::die;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 40;
constexpr const char* kPhoneToken = "phone-history-bench-0123456789abcdef0123";

double load1() {
  double v = 0;
  std::ifstream("/proc/loadavg") >> v;
  return v;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
  return 0;
}

// CPU time of every thread of the process so far.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// ---- what the writer's statements cost -------------------------------------

// Virtual-machine steps of every statement the connection finishes, by its
// SQL, from SQLite's own counters.
struct SqlCosts {
  struct Cost {
    std::uint64_t runs = 0, steps = 0, scan_steps = 0;
  };
  std::mutex mutex;
  std::map<std::string, Cost> by_sql;
  std::uint64_t steps = 0;

  static int on_trace(unsigned type, void* self, void* p, void*) {
    if (type != SQLITE_TRACE_PROFILE) return 0;
    auto* costs = static_cast<SqlCosts*>(self);
    auto* st = static_cast<sqlite3_stmt*>(p);
    const int steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    const int scans = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    const char* sql = sqlite3_sql(st);
    std::lock_guard lock(costs->mutex);
    Cost& c = costs->by_sql[sql ? sql : "?"];
    ++c.runs;
    c.steps += static_cast<std::uint64_t>(steps);
    c.scan_steps += static_cast<std::uint64_t>(scans);
    costs->steps += static_cast<std::uint64_t>(steps);
    return 0;
  }
  std::uint64_t total() {
    std::lock_guard lock(mutex);
    return steps;
  }
  void clear() {
    std::lock_guard lock(mutex);
    by_sql.clear();
    steps = 0;
  }
  // The statements of most steps, per call of the figure.
  void print(const std::string& figure, std::int64_t calls) {
    if (!std::getenv("ORVEL_BENCH_SQL")) return;
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, Cost>> rows(by_sql.begin(), by_sql.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.steps > b.second.steps; });
    std::fprintf(stderr, "-- %s: steps per call by statement\n", figure.c_str());
    for (std::size_t i = 0; i < rows.size() && i < 12; ++i) {
      const Cost& c = rows[i].second;
      std::string sql = rows[i].first.substr(0, 150);
      std::replace(sql.begin(), sql.end(), '\n', ' ');
      std::fprintf(stderr, "%10.0f steps %8.0f scan %6.2f runs  %s\n",
                   double(c.steps) / double(calls), double(c.scan_steps) / double(calls),
                   double(c.runs) / double(calls), sql.c_str());
    }
  }
};

// Every connection the process opens, the writer and its readers alike, is
// counted from its opening.
SqlCosts& sql_costs() {
  static SqlCosts costs;
  return costs;
}

int count_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &SqlCosts::on_trace, &sql_costs());
  return SQLITE_OK;
}

const bool kCounted =
    (sqlite3_auto_extension(reinterpret_cast<void (*)()>(&count_connection)), true);

// ---- the office ------------------------------------------------------------

struct HistoryOffice {
  HistoryOffice() : office(kProjects) {
    AppState& s = office.state();
    {
      auto db = must(s.db.lock());
      must(pair_device(*db, "موبايل الموقع", kPhoneToken, office.admin_id));
      for (std::int64_t p : office.projects) {
        must(recalc_project_results(*db, p));
        acts.push_back(must(working_activities(*db, p)));
      }
    }
    s.checkpoints = WalCheckpoints::start(s.db);  // as the program does
    must(login(s));
    site_port = must(mobile::start_site_server(*office.app));
  }
  ~HistoryOffice() { mobile::stop_site_server(); }

  static Status login(AppState& s) {
    auto r = call(s, "login",
                  std::string(R"({"username":")") + bench::LinkedOffice::kAdmin +
                      R"(","password":")" + bench::LinkedOffice::kPassword + "\"}");
    if (!r) return fail(r.error());
    return ok();
  }

  static Result<std::vector<std::string>> working_activities(sql::Connection& db,
                                                             std::int64_t project) {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT act_id FROM prj_results WHERE project_id=? AND dur>0 "
                                     "ORDER BY start, act_id LIMIT 40",
                                     project));
    std::vector<std::string> out;
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::string a, r.text(0));
      out.push_back(std::move(a));
      return ok();
    }));
    if (out.empty()) return fail("a project without working activities");
    return out;
  }

  // One command through the dispatcher, as the window calls it.
  static Result<std::string> call(AppState& s, std::string_view cmd, const std::string& args) {
    auto payload = json::parse(args);
    if (!payload) die("bad arguments " + args);
    std::promise<Result<std::string>> reply;
    Invocation inv{std::string(cmd), std::move(*payload), nullptr, &s,
                   [&reply](Result<std::string> r) { reply.set_value(std::move(r)); }};
    if (!invoke_handler(std::move(inv))) die(std::string(cmd) + " is not a command");
    return reply.get_future().get();
  }

  std::string duration_args(std::size_t project, std::size_t act, int dur) const {
    return R"({"projectId":)" + std::to_string(office.projects[project]) + R"(,"actId":")" +
           acts[project][act % acts[project].size()] + R"(","dur":)" + std::to_string(dur) + "}";
  }

  Status linked_set_duration(std::size_t project, int i) {
    auto args = json::parse(duration_args(project, std::size_t(i) / 9, 1 + i % 9));
    ORVEL_TRY(net::net_call("set_duration", std::move(*args)));
    return ok();
  }
  Status local_set_duration(std::size_t project, int i) {
    ORVEL_TRY(call(office.state(), "set_duration",
                   duration_args(project, std::size_t(i) / 9, 1 + i % 9)));
    return ok();
  }

  // A phone's batch of N updates of the project's activities: progress
  // moving on, no photos.
  Status phone_batch(std::size_t project, int serial, int n = 4) {
    std::string body = R"({"updates":[)";
    for (int u = 0; u < n; ++u) {
      const auto& a = acts[project];
      body += u ? "," : "";
      body += R"({"uid":"hb-)" + std::to_string(serial) + "-" + std::to_string(u) +
              R"(","project_id":)" + std::to_string(office.projects[project]) + R"(,"act_id":")" +
              a[std::size_t(serial * n + u) % a.size()] + R"(","at":"2026-01-02 10:00","pct":)" +
              std::to_string((serial % 9 + 1) / 10.0) + R"(,"note":"تم"})";
    }
    body += "]}";
    net::HttpCall c;
    c.url = "http://127.0.0.1:" + std::to_string(site_port) + "/api/updates";
    c.headers = {{"X-Orvel-Token", kPhoneToken}};
    c.body = body;
    auto r = net::http_call(c);
    if (r.status != 200 || r.body.find("\"applied\":" + std::to_string(n)) == std::string::npos)
      return fail("phone batch: " + std::to_string(r.status) + " " + r.body);
    return ok();
  }

  // 200,000 audit rows and 100,000 phone updates, spread over a year, the
  // projects and their activities, as a year of the office leaves them.
  void seed_history() {
    if (seeded) return;
    auto db = must(office.state().db.lock());
    auto tx = must(sql::Transaction::begin(*db));
    const char* actions[] = {"set_duration", "set_actual", "add_relation", "undo", "login"};
    for (int i = 0; i < 200000; ++i) {
      const std::size_t p = std::size_t(i) % office.projects.size();
      const std::string entity_id =
          std::to_string(office.projects[p]) + "/" + acts[p][std::size_t(i / 40) % acts[p].size()];
      must(sql::execute(*db,
                        "INSERT INTO audit_log(at,user_id,action,entity,entity_id,details) VALUES "
                        "(datetime('2025-01-01','+' || ? || ' seconds'),?,?,'activity',?,"
                        "'Some(5.0)')",
                        i * 150, office.admin_id, actions[i % 5], entity_id));
    }
    const std::int64_t phone =
        must(sql::query_i64(*db, "SELECT id FROM mobile_devices ORDER BY id LIMIT 1"));
    for (int i = 0; i < 100000; ++i) {
      const std::size_t p = std::size_t(i) % office.projects.size();
      must(sql::execute(*db,
                        "INSERT INTO site_updates(uid,project_id,act_id,device_id,user_id,at,"
                        "received_at,pct,note,photos,prev) VALUES (?,?,?,?,?,'2025-06-01 10:00',"
                        "datetime('2025-01-01','+' || ? || ' seconds'),0.5,'تم','[]',"
                        "'{\"finish\":null,\"pct\":0.4,\"start\":null}')",
                        "seed-" + std::to_string(i), office.projects[p],
                        acts[p][std::size_t(i / 40) % acts[p].size()], phone, office.admin_id,
                        i * 300));
    }
    must(tx.commit());
    seeded = true;
  }

  bench::LinkedOffice office;
  std::vector<std::vector<std::string>> acts;
  std::uint16_t site_port = 0;
  SqlCosts& costs = sql_costs();
  bool seeded = false;
};

HistoryOffice& history_office() {
  static HistoryOffice instance;
  return instance;
}

// Prepares the history the figure asks for: 0 empty (only before the seed),
// 1 seeded. False (the figure skipped) when the empty history is gone.
bool with_history(benchmark::State& st, HistoryOffice& o, int history) {
  if (history == 0) {
    if (o.seeded) {
      st.SkipWithError("the empty history is measured before the seeded one, in one run");
      return false;
    }
    return true;
  }
  o.seed_history();
  return true;
}

// Runs CALL(i) for every iteration; the counters give its median, p95 and
// SQLite steps per call.
template <class Call>
void timed_calls(benchmark::State& st, HistoryOffice& o, const std::string& figure, Call call) {
  const double load = load1();
  for (int i = 0; i < 30; ++i) must(call(i));  // warm: caches, the undo history full
  o.costs.clear();
  std::vector<double> ms;
  int i = 30;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    must(call(i++));
    ms.push_back(ms_since(t0));
  }
  st.counters["median_ms"] = percentile(ms, 0.5);
  st.counters["p95_ms"] = percentile(ms, 0.95);
  st.counters["sql_steps"] = double(o.costs.total()) / double(ms.size());
  st.counters["load1"] = std::max(load, load1());
  o.costs.print(figure, std::int64_t(ms.size()));
}

void LinkedSetDuration(benchmark::State& st, int history) {
  HistoryOffice& o = history_office();
  if (!with_history(st, o, history)) return;
  timed_calls(st, o, "linked set_duration/" + std::to_string(history),
              [&](int i) { return o.linked_set_duration(3, i); });
}

void LocalSetDuration(benchmark::State& st, int history) {
  HistoryOffice& o = history_office();
  if (!with_history(st, o, history)) return;
  timed_calls(st, o, "local set_duration/" + std::to_string(history),
              [&](int i) { return o.local_set_duration(5, i); });
}

void PhoneBatch(benchmark::State& st, int history) {
  HistoryOffice& o = history_office();
  if (!with_history(st, o, history)) return;
  static int serial = 0;
  timed_calls(st, o, "phone batch/" + std::to_string(history),
              [&](int i) { return o.phone_batch(std::size_t(7 + i % 3), ++serial); });
}

// What a linked computer's pages read after a change notice: the schedule,
// the tracking view, the project list and the phones' update list. The
// counters give each read's median.
void LinkedReads(benchmark::State& st, int history) {
  HistoryOffice& o = history_office();
  if (!with_history(st, o, history)) return;
  const std::string project = R"({"projectId":)" + std::to_string(o.office.projects[3]) + "}";
  const std::vector<std::pair<const char*, std::string>> reads = {
      {"project_schedule", project},
      {"project_tracking",
       R"({"projectId":)" + std::to_string(o.office.projects[3]) + R"(,"today":46100})"},
      {"list_projects", "{}"},
      {"site_updates_list", R"({"projectId":null,"limit":100})"},
  };
  std::map<std::string, std::vector<double>> ms;
  auto read_all = [&](bool timed) -> Status {
    for (const auto& [cmd, args] : reads) {
      const auto t0 = Clock::now();
      ORVEL_TRY(net::net_call(cmd, must(json::parse(args))));
      if (timed) ms[cmd].push_back(ms_since(t0));
    }
    return ok();
  };
  const double load = load1();
  for (int i = 0; i < 5; ++i) must(read_all(false));
  o.costs.clear();
  for (auto _ : st) must(read_all(true));
  for (const auto& [cmd, v] : ms) st.counters[cmd + "_ms"] = percentile(v, 0.5);
  st.counters["sql_steps"] = double(o.costs.total()) / double(st.iterations());
  st.counters["load1"] = std::max(load, load1());
  o.costs.print("linked reads/" + std::to_string(history), st.iterations());
}

// A phone's read of its projects and activities (/api/data).
void PhoneData(benchmark::State& st, int history) {
  HistoryOffice& o = history_office();
  if (!with_history(st, o, history)) return;
  timed_calls(st, o, "phone data/" + std::to_string(history), [&](int) -> Status {
    net::HttpCall c;
    c.method = "GET";
    c.url = "http://127.0.0.1:" + std::to_string(o.site_port) + "/api/data";
    c.headers = {{"X-Orvel-Token", kPhoneToken}};
    c.reply_max = 64 << 20;
    auto r = net::http_call(c);
    if (r.status != 200) return fail("phone data: " + std::to_string(r.status));
    return ok();
  });
}

// Every route with the empty history first, then with the seeded one.
const bool kRoutes = [] {
  struct Route {
    const char* name;
    void (*run)(benchmark::State&, int);
    int iterations;
  };
  static const Route routes[] = {{"BM_LinkedSetDuration", &LinkedSetDuration, 300},
                                 {"BM_LocalSetDuration", &LocalSetDuration, 300},
                                 {"BM_PhoneBatch", &PhoneBatch, 300},
                                 {"BM_LinkedReads", &LinkedReads, 40},
                                 {"BM_PhoneData", &PhoneData, 40}};
  for (int history : {0, 1}) {
    for (const Route& r : routes) {
      const std::string name = std::string(r.name) + "/history:" + std::to_string(history);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&r, history](benchmark::State& st) { r.run(st, history); })
          ->Iterations(r.iterations)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

// ---- memory ----------------------------------------------------------------

}  // namespace
}  // namespace orvel

// Every allocation of the process, its libraries' included, passes through
// these and is counted by its usable size: the bytes the program holds, as
// no allocator cache (a thread's, an arena's free top) can blur them.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> g_live_bytes{0};
void* counted(void* p) {
  if (p) g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* p) {
  if (p) g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
void* realloc(void* p, std::size_t n) {
  const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  if (q) {
    g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(q)) - before);
  } else if (p && n == 0) {
    g_live_bytes.fetch_sub(before);  // freed
  }
  return q;
}
void* reallocarray(void* p, std::size_t n, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(n, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}
void* memalign(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) { return memalign(sysconf(_SC_PAGESIZE), n); }
void* pvalloc(std::size_t n) {
  const std::size_t page = sysconf(_SC_PAGESIZE);
  return memalign(page, (n + page - 1) / page * page);
}
}

namespace orvel {
namespace {

// The bytes the process holds, in KB.
double live_kb() { return double(g_live_bytes.load()) / 1024.0; }

// What the allocator counts as handed out, in every heap: the bytes held
// and the blocks each thread keeps for its next allocations.
double heap_in_use_kb() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1024.0;
}

// 10,000 set_duration from the linked computer on one project, after 2,000
// to warm up (the project's undo history full, the caches and the heaps of
// the server's threads grown): per 1,000 writes, the bytes that stay (the
// goal: at most 100 KB), and beside them what the allocator counts in use
// and the resident size.
void BM_LinkedWriteHeap(benchmark::State& st) {
  HistoryOffice& o = history_office();
  const double load = load1();
  int i = 0;
  for (auto _ : st) {
    for (int k = 0; k < 2000; ++k) must(o.linked_set_duration(11, i++));
    const double live0 = live_kb(), heap0 = heap_in_use_kb();
    const long rss0 = status_kib("VmRSS:");
    for (int k = 0; k < 10000; ++k) must(o.linked_set_duration(11, i++));
    st.counters["kept_KB_per_1000"] = (live_kb() - live0) / 10.0;
    st.counters["allocator_KB_per_1000"] = (heap_in_use_kb() - heap0) / 10.0;
    st.counters["rss_KB_per_1000"] = double(status_kib("VmRSS:") - rss0) / 10.0;
    st.counters["held_MB"] = live_kb() / 1024.0;
  }
  st.counters["load1"] = std::max(load, load1());
}
BENCHMARK(BM_LinkedWriteHeap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the office day ----------------------------------------------------------

// One call of a route, when it started (seconds into the day) and its length.
struct Sample {
  double at_s = 0;
  double ms = 0;
};

// Runs CALL(i) every PERIOD until END; a call that overruns its period is
// followed at once by the next, never by a burst to catch up.
template <class Call>
std::vector<Sample> steady(Clock::time_point start, Clock::time_point end,
                           std::chrono::milliseconds period, Call call) {
  std::vector<Sample> out;
  auto next = Clock::now();
  for (int i = 0; Clock::now() < end; ++i) {
    std::this_thread::sleep_until(next);
    const auto t0 = Clock::now();
    must(call(i));
    out.push_back({std::chrono::duration<double>(t0 - start).count(), ms_since(t0)});
    next = std::max(t0 + period, Clock::now());
  }
  return out;
}

// The median of the samples that started within [FROM, TO) seconds.
double median_between(const std::vector<Sample>& samples, double from, double to) {
  std::vector<double> ms;
  for (const Sample& s : samples)
    if (s.at_s >= from && s.at_s < to) ms.push_back(s.ms);
  return percentile(ms, 0.5);
}

// The office at a steady rate for the argument's minutes (or
// ORVEL_OFFICE_DAY_MINUTES): the linked computer edits 4 times a second
// and undoes and redoes every tenth, the main device edits twice a second,
// a phone sends a batch of 3 updates twice a second, and the linked
// computer's page polls the revision every second and reads a schedule
// every 4 s. Counters: each route's median in the first and the last fifth
// of the day and their ratio; the CPU time of the whole process and the
// SQLite steps per second in both fifths, with the highest load in each;
// the bytes kept from the first fifth on, per hour; and the undo steps'
// snapshots held at the end.
void BM_OfficeDay(benchmark::State& st) {
  HistoryOffice& o = history_office();
  double minutes = double(st.range(0));
  if (const char* m = std::getenv("ORVEL_OFFICE_DAY_MINUTES")) minutes = std::atof(m);
  const double day_s = minutes * 60;
  const double load = load1();
  for (auto _ : st) {
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(day_s));
    using std::chrono::milliseconds;
    static int serial = 1000000;
    double kept_early = 0;
    // The process's CPU time and SQLite steps, each second, with the load.
    struct Tick {
      double at_s, cpu_ms, steps, load;
    };
    std::vector<Tick> ticks;
    auto linked = std::async(std::launch::async, [&] {
      return steady(start, end, milliseconds(250), [&](int i) -> Status {
        const std::size_t project = std::size_t(i / 10) % 10;
        if (i % 10 == 9) {
          const std::string p = std::to_string(o.office.projects[project]);
          ORVEL_TRY(net::net_call("undo_redo",
                                  must(json::parse(R"({"projectId":)" + p + R"(,"redo":false})"))));
          ORVEL_TRY(net::net_call("undo_redo",
                                  must(json::parse(R"({"projectId":)" + p + R"(,"redo":true})"))));
          return ok();
        }
        return o.linked_set_duration(project, i);
      });
    });
    auto local = std::async(std::launch::async, [&] {
      return steady(start, end, milliseconds(500),
                    [&](int i) { return o.local_set_duration(10 + std::size_t(i / 10) % 10, i); });
    });
    auto phone = std::async(std::launch::async, [&] {
      return steady(start, end, milliseconds(500),
                    [&](int i) { return o.phone_batch(20 + std::size_t(i) % 20, ++serial, 3); });
    });
    auto polls = std::async(std::launch::async, [&] {
      return steady(start, end, milliseconds(1000), [&](int i) -> Status {
        if (kept_early == 0 && Clock::now() - start >= (end - start) / 5) kept_early = live_kb();
        ticks.push_back({std::chrono::duration<double>(Clock::now() - start).count(),
                         process_cpu_ms(), double(o.costs.total()), load1()});
        ORVEL_TRY(net::net_call("sync_rev", std::nullopt));
        if (i % 4 == 0) {
          const std::string p = std::to_string(o.office.projects[std::size_t(i / 4) % 10]);
          ORVEL_TRY(
              net::net_call("project_schedule", must(json::parse(R"({"projectId":)" + p + "}"))));
        }
        return ok();
      });
    });
    const std::pair<const char*, std::vector<Sample>> routes[] = {{"linked", linked.get()},
                                                                  {"local", local.get()},
                                                                  {"phone", phone.get()},
                                                                  {"reads", polls.get()}};
    const double fifth = day_s / 5;
    for (const auto& [name, samples] : routes) {
      const double first = median_between(samples, 0, fifth);
      const double last = median_between(samples, day_s - fifth, day_s);
      st.counters[std::string(name) + "_first_ms"] = first;
      st.counters[std::string(name) + "_last_ms"] = last;
      st.counters[std::string(name) + "_ratio"] = first > 0 ? last / first : 0;
    }
    // The work of the whole process in the first and the last fifth, per
    // second, at the same rate of calls: a count the load moves little.
    auto span = [&](double from, double to) {
      const Tick* a = nullptr;
      const Tick* b = nullptr;
      for (const Tick& t : ticks) {
        if (!a && t.at_s >= from) a = &t;
        if (t.at_s <= to) b = &t;
      }
      Tick d{0, 0, 0, 0};
      if (!a || !b || b->at_s <= a->at_s) return d;
      const double secs = b->at_s - a->at_s;
      d.cpu_ms = (b->cpu_ms - a->cpu_ms) / secs;
      d.steps = (b->steps - a->steps) / secs;
      for (const Tick& t : ticks)
        if (t.at_s >= a->at_s && t.at_s <= b->at_s) d.load = std::max(d.load, t.load);
      return d;
    };
    const Tick early = span(0, fifth), late = span(day_s - fifth, day_s);
    st.counters["cpu_ms_per_s_first"] = early.cpu_ms;
    st.counters["cpu_ms_per_s_last"] = late.cpu_ms;
    st.counters["sql_steps_per_s_first"] = early.steps;
    st.counters["sql_steps_per_s_last"] = late.steps;
    st.counters["load1_first"] = early.load;
    st.counters["load1_last"] = late.load;
    std::size_t undo_bytes = 0;
    if (auto map = o.office.state().undo_history.lock())
      for (const auto& [key, history] : **map)
        for (const auto* list : {&history.undo, &history.redo})
          for (const UndoStep& step : *list) undo_bytes += step.snapshot.size();
    st.counters["undo_MB"] = double(undo_bytes) / 1e6;
    st.counters["kept_MB_per_hour"] = (live_kb() - kept_early) / 1024.0 / (minutes * 0.8 / 60.0);
  }
  st.counters["load1"] = std::max(load, load1());
}
BENCHMARK(BM_OfficeDay)->ArgName("minutes")->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvel
