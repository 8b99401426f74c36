// The cost of the linked computer's record of waiting writes, per write:
// the syncs and renames it asks of the disk (counted here, in the calls the
// program and SQLite make) and its CPU time. A write whose reply comes puts
// itself down before it leaves and lets itself go after its answer; one
// whose reply is lost is also asked about, settled and told.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>

#include "app/net/client/pending_writes.h"
#include "core/json/value.h"
#include "must.h"
#include "temp_dir.h"

namespace {

std::atomic<long> g_syncs{0};
std::atomic<long> g_renames{0};

template <class F>
F next_of(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every sync and rename of the process passes through here and is counted.
extern "C" int fsync(int fd) {
  static auto real = next_of<int (*)(int)>("fsync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static auto real = next_of<int (*)(int)>("fdatasync");
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}
extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = next_of<int (*)(const char*, const char*)>("rename");
  g_renames.fetch_add(1, std::memory_order_relaxed);
  return real(from, to);
}

namespace orvel {
namespace {

using bench::must;

// The record in a folder of its own for the run.
struct RecordFolder {
  bench::TempDir dir;
  RecordFolder() {
    ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    std::filesystem::create_directories(dir.path / "com.corvantis.planner");
    net::forget_pending_in_memory();
  }
  ~RecordFolder() { net::forget_pending_in_memory(); }
};

json::Value duration_args(std::int64_t i) {
  json::Value args = json::Value::object();
  args.set("projectId", 1);
  args.set("code", "A1030");
  args.set("duration", i % 30 + 1);
  return args;
}

// This thread's CPU time in user and in system mode, in microseconds.
std::pair<double, double> cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  return {us(u.ru_utime), us(u.ru_stime)};
}

// The record opened, and its pages made, before the counts start; at the
// end, the syncs and renames per write since, and the CPU time split in
// the program's own (user) and the system's (the syncs, mostly).
struct Counted {
  long syncs = 0, renames = 0;
  std::pair<double, double> cpu;
  Counted() {
    net::end_write(must(net::begin_write("dev", 1, "set_duration", duration_args(0), "")).rid,
                   net::SendEnd::kAnswered);
    syncs = g_syncs;
    renames = g_renames;
    cpu = cpu_us();
  }
  void report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    const auto [user, system] = cpu_us();
    state.counters["syncs_per_write"] = static_cast<double>(g_syncs - syncs) / n;
    state.counters["renames_per_write"] = static_cast<double>(g_renames - renames) / n;
    state.counters["user_us_per_write"] = (user - cpu.first) / n;
    state.counters["sys_us_per_write"] = (system - cpu.second) / n;
  }
};

// A write answered at once: put down, sent, let go.
void BM_WriteAnswered(benchmark::State& state) {
  RecordFolder folder;
  Counted counted;
  std::int64_t i = 0;
  for (auto _ : state) {
    const net::WriteSend sent =
        must(net::begin_write("dev", 1, "set_duration", duration_args(++i), ""));
    net::end_write(sent.rid, net::SendEnd::kAnswered);
  }
  counted.report(state);
}
BENCHMARK(BM_WriteAnswered);

// A write whose reply is lost: put down, its send ends with no word, asked
// about, settled by the main device's answer and told to its user.
void BM_WriteLostAndTold(benchmark::State& state) {
  RecordFolder folder;
  Counted counted;
  std::int64_t i = 0;
  for (auto _ : state) {
    const net::WriteSend sent =
        must(net::begin_write("dev", 1, "set_duration", duration_args(++i), "p"));
    net::end_write(sent.rid, net::SendEnd::kNoReply);
    for (const net::PendingAsk& a : net::writes_to_ask("dev"))
      net::settle_write(a.rid, {"landed", json::Value(i), std::nullopt});
    benchmark::DoNotOptimize(net::take_told(1));
  }
  counted.report(state);
}
BENCHMARK(BM_WriteLostAndTold);

}  // namespace
}  // namespace orvel
