// Sign-in with a wrong password: the time must not tell whether the name
// exists (arg 1: a known name, arg 0: an unknown one). And how long a
// sign-in holds the database lock, which other users' commands wait for:
// the longest wait of a thread that takes the lock every 100 µs while
// sign-ins run (the password's check runs without the lock).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/cmd/users.h"
#include "app/state.h"
#include "store/db.h"
#include "store/users.h"

namespace orvel {
namespace {

void BM_WrongSignIn(benchmark::State& state) {
  auto db = open_database(":memory:");
  if (!db || !insert_user(*db, "admin", "admin", "secret-pass", "admin")) std::abort();
  const char* name = state.range(0) == 1 ? "admin" : "nobody";
  for (auto _ : state) {
    auto r = authenticate(*db, name, "wrong-pass");
    if (r) state.SkipWithError("signed in with a wrong password");
  }
}
BENCHMARK(BM_WrongSignIn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

double load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

void BM_SignInHoldsTheLock(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path file =
      fs::temp_directory_path() / ("orvel-sign-in-" + std::to_string(::getpid()) + ".db");
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(file.string() + s);
  {
    auto db = open_database(file.string());
    if (!db || !insert_user(*db, "admin", "admin", "secret-pass", "admin")) std::abort();
    auto app = std::make_unique<AppState>(file.string(), std::move(*db), std::nullopt);
    const double load = load1();
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> longest_us{0};
    std::thread other([&] {
      while (running) {
        const auto t0 = std::chrono::steady_clock::now();
        { auto g = app->db.lock(); }
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
        longest_us = std::max<std::int64_t>(longest_us, waited);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    for (auto _ : state) {
      if (!login(*app, "admin", "secret-pass")) state.SkipWithError("sign-in failed");
    }
    running = false;
    other.join();
    state.counters["lock_wait_max_ms"] = static_cast<double>(longest_us.load()) / 1000.0;
    state.counters["load1"] = std::max(load, load1());
  }
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(file.string() + s);
}
BENCHMARK(BM_SignInHoldsTheLock)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace
}  // namespace orvel
