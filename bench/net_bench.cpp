// Office network speed on the loopback network, main device and linked
// computer in one process: sealing and opening, forwarded calls (one at a
// time and 50 callers at once), a 100 MiB upload with its peak memory, and
// the pairing's Argon2id step.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/net/client/client_calls.h"
#include "app/net/client/client_transport.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/slow_peers.h"
#include "core/json/value.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "linked_office.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

template <class R>
auto must(R r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

// A main device with 500 projects on the seeded template, serving on an
// ephemeral loopback port, and this process linked to it and signed in.
using Office = bench::LinkedOffice;

Office& office() {
  static Office instance(500);
  return instance;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
  return 0;
}

void BM_Seal(benchmark::State& state) {
  const std::string key(32, 'k');
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'p');
  for (auto _ : state) benchmark::DoNotOptimize(net::seal_message(key, "/rpc/call", plain));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(1024)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

void BM_Open(benchmark::State& state) {
  const std::string key(32, 'k');
  const std::string sealed = *net::seal_message(
      key, "/rpc/call", std::string(static_cast<std::size_t>(state.range(0)), 'p'));
  for (auto _ : state) benchmark::DoNotOptimize(net::open_sealed(key, "/rpc/call", sealed));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)->Arg(1024)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

// One forwarded command at a time; the counters give the median and p95.
void forwarded(benchmark::State& state, const char* cmd, std::size_t expect_items) {
  office();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = net::net_call(cmd, std::nullopt);
    ms.push_back(ms_since(t0));
    if (!r) die(r.error());
    if (expect_items && r->as_array().size() != expect_items) die("wrong reply");
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}
void BM_ForwardedSyncRev(benchmark::State& state) { forwarded(state, "sync_rev", 0); }
BENCHMARK(BM_ForwardedSyncRev)->Iterations(2000)->Unit(benchmark::kMillisecond);
void BM_ForwardedListProjects500(benchmark::State& state) {
  forwarded(state, "list_projects", 500);
}
BENCHMARK(BM_ForwardedListProjects500)->Iterations(100)->Unit(benchmark::kMillisecond);

// 50 callers at once, each 20 calls; the server keeps its fixed pool. With
// a second argument of 300, as many slow connections from a host with no
// credentials are open meanwhile: half heads, and pairing bodies that stall.
void BM_Forwarded50Callers(benchmark::State& state) {
  office();
  const char* cmd = state.range(0) == 0 ? "sync_rev" : "list_projects";
  testing_support::raise_open_files(4096);
  const auto port = net::read_office_server_state().port;
  const int slow = static_cast<int>(state.range(1)) / 2;
  testing_support::SlowPeers heads(port, slow, "GET /rpc/ping HTTP/1.1\r\nHost: h\r\n");
  testing_support::SlowPeers pairs(
      port, slow, "POST /rpc/pair HTTP/1.1\r\nHost: h\r\nContent-Length: 4000\r\n\r\n{");
  if (heads.size() + pairs.size() != static_cast<std::size_t>(2 * slow))
    die("slow peers did not connect");
  std::vector<double> ms;
  std::mutex m;
  long threads_seen = 0;
  for (auto _ : state) {
    std::vector<std::thread> callers;
    for (int c = 0; c < 50; ++c) {
      callers.emplace_back([&] {
        std::vector<double> mine;
        for (int i = 0; i < 20; ++i) {
          const auto t0 = Clock::now();
          if (!net::net_call(cmd, std::nullopt)) die("call failed");
          mine.push_back(ms_since(t0));
        }
        std::lock_guard g(m);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    }
    heads.trickle();
    pairs.trickle(' ');
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads_seen = std::max(threads_seen, status_kib("Threads:"));
    for (std::thread& t : callers) t.join();
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  // Threads of the process beyond the 50 callers and the main thread.
  state.counters["other_threads"] = static_cast<double>(threads_seen - 51);
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load"] = load;
}
BENCHMARK(BM_Forwarded50Callers)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 300})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A 100 MiB file read into the request, sealed, sent, opened and stored.
void BM_Upload100MiB(benchmark::State& state) {
  Office& o = office();
  const std::size_t size = 100u << 20;
  const fs::path file = o.dir / "upload.bin";
  std::ofstream(file, std::ios::binary) << std::string(size, 'u');
  const std::string token = *net::client_session_token();
  double peak_ratio = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count
    const long before = status_kib("VmRSS:");
    std::string buffer = net::request_buffer(size);
    std::ifstream(file, std::ios::binary)
        .read(buffer.data() + net::kRequestBodyOffset, static_cast<std::streamsize>(size));
    auto reply = net::send_sealed_buffer("/rpc/upload?name=" + hex_lower(std::string("u.bin")),
                                         token, std::move(buffer), 600);
    if (!reply || reply->body.find("\"path\"") == std::string::npos) die("upload failed");
    peak_ratio =
        static_cast<double>(status_kib("VmHWM:") - before) * 1024.0 / static_cast<double>(size);
    for (const auto& e : fs::directory_iterator(o.dir / "data/com.corvantis.planner/net_tmp"))
      fs::remove(e.path());
  }
  state.counters["peak_over_body"] = peak_ratio;
}
BENCHMARK(BM_Upload100MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// A host that knows a device id but not its key sends eight bodies of
// 119 MiB at once; the counters are the process's memory before and at its
// peak, in MB, and how many were refused at their head.
void BM_UnopenedBodiesAttack(benchmark::State& state) {
  office();
  const auto port = net::read_office_server_state().port;
  const std::string device = *(*net::client_link().lock())->device;
  const std::size_t size = 119u << 20;
  const std::string head = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + device +
                           "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  const std::string chunk(1 << 20, 'g');
  long peak_kib = 0;
  long before_kib = 0;
  int refused = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_kib = status_kib("VmRSS:");
    std::vector<std::thread> senders;
    std::atomic<int> refused_now{0};
    for (int i = 0; i < 8; ++i) {
      senders.emplace_back([&] {
        int fd = testing_support::connect_loopback(port);
        if (fd < 0) return;
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent < size;) {
          ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        char reply[64] = {};
        if (::recv(fd, reply, sizeof reply - 1, 0) > 0 &&
            std::string_view(reply).starts_with("HTTP/1.1 400"))
          ++refused_now;
        ::close(fd);
      });
    }
    for (std::thread& t : senders) t.join();
    peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
    refused = refused_now;
  }
  state.counters["before_MB"] = static_cast<double>(before_kib) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["refused"] = refused;
}
BENCHMARK(BM_UnopenedBodiesAttack)->Iterations(2)->Unit(benchmark::kMillisecond);

// The office's write of the asks benchmarks: the QA gate on and off in
// turn, each a write under a request id of its own; its time in ms.
double timed_gate_write(int i) {
  json::Value args = json::Value::object();
  args.set("on", i % 2 == 0);
  const auto t0 = Clock::now();
  must(net::net_call("qa_gate_set", std::move(args)), "write");
  return ms_since(t0);
}

// Writes every 20 ms, their times into DURING, until DONE.
std::thread writing_every_20ms(std::atomic<bool>& done, std::vector<double>& during) {
  return std::thread([&] {
    for (int i = 0; !done; ++i) {
      during.push_back(timed_gate_write(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

// The writes' median and p95 before (ALONE) and DURING the asks, and the
// machine's load.
void write_counters(benchmark::State& state, std::vector<double>& alone,
                    std::vector<double>& during) {
  state.counters["write_alone_p50_ms"] = percentile(alone, 0.5);
  state.counters["write_alone_p95_ms"] = percentile(alone, 0.95);
  state.counters["write_during_p50_ms"] = percentile(during, 0.5);
  state.counters["write_during_p95_ms"] = percentile(during, 0.95);
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load"] = load;
}

// A paired computer asks, with no session, what became of 200 × 256 ids it
// never sent (51,200), while the office writes every 20 ms (qa_gate_set,
// each under a request id of its own): the whole time and one ask's median
// and longest, the rows the main device keeps of the made-up ids after, the
// bytes the database grew, and the writes' median and p95 before and during.
void BM_MadeUpIdsAsked(benchmark::State& state) {
  Office& o = office();
  const std::string device = *(*net::client_link().lock())->device;
  auto rows = [&] {
    auto db = o.state().db.lock();
    return must(
        sql::query_i64(**db, "SELECT count(*) FROM office_requests WHERE device=? AND landed=0",
                       device),
        "rows");
  };
  auto db_bytes = [&] {
    std::error_code ec;
    double bytes = 0;
    for (const char* s : {"", "-wal"}) {
      auto n = fs::file_size(o.db_path() + s, ec);
      if (!ec) bytes += static_cast<double>(n);
    }
    return bytes;
  };
  std::vector<double> alone, during, asks;
  for (int i = 0; i < 100; ++i) alone.push_back(timed_gate_write(i));
  const double bytes0 = db_bytes();
  double total_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread writer = writing_every_20ms(done, during);
    const auto start = Clock::now();
    const auto now = static_cast<std::int64_t>(net::clock_ms());
    for (int ask = 0; ask < 200; ++ask) {
      json::Value list = json::Value::array();
      for (int i = 0; i < 256; ++i) {
        json::Value one = json::Value::object();
        one.set("rid", "made-up-" + std::to_string(ask * 256 + i));
        one.set("first", now);
        one.set("last", now);
        list.push_back(std::move(one));
      }
      json::Value body = json::Value::object();
      body.set("asks", std::move(list));
      const auto t0 = Clock::now();
      must(net::call_sealed_json("/rpc/outcome", std::nullopt, body, 20), "ask");
      asks.push_back(ms_since(t0));
    }
    total_ms = ms_since(start);
    done = true;
    writer.join();
  }
  state.counters["total_ms"] = total_ms;
  state.counters["ask_median_ms"] = percentile(asks, 0.5);
  state.counters["ask_max_ms"] = percentile(asks, 1.0);
  state.counters["rows_kept"] = static_cast<double>(rows());
  state.counters["db_grew_KB"] = (db_bytes() - bytes0) / 1024.0;
  write_counters(state, alone, during);
}
BENCHMARK(BM_MadeUpIdsAsked)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight asks at once, again and again, each of 256 entries naming 128 ids
// twice (made up, numbered among the writes already run, so that the asks
// close nothing the writes still need), while the office writes
// every 20 ms (qa_gate_set, each under a request id of its own): the asks'
// median and p95 (and how many were not answered), and the writes' median
// and p95 before and during. The
// asks carry both the times earlier programs read and the numbers later
// ones read, so that one source measures either.
void BM_RepeatedIdsAskedWhileWriting(benchmark::State& state) {
  office();
  std::vector<double> alone, during, asks;
  std::mutex asks_mutex;
  int unanswered = 0;  // refused (one ask of a computer at a time) or failed
  for (int i = 0; i < 100; ++i) alone.push_back(timed_gate_write(i));
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread writer = writing_every_20ms(done, during);
    const auto now = static_cast<std::int64_t>(net::clock_ms());
    std::vector<std::thread> askers;
    for (int t = 0; t < 8; ++t)
      askers.emplace_back([&, t] {
        for (int ask = 0; ask < 25; ++ask) {
          json::Value list = json::Value::array();
          for (int i = 0; i < 256; ++i) {
            const int id = (t * 25 + ask) * 128 + i % 128;
            json::Value one = json::Value::object();
            one.set("rid", "repeated-" + std::to_string(id));
            one.set("first", now);
            one.set("last", now);
            one.set("seq", 1 + id % 50);
            list.push_back(std::move(one));
          }
          json::Value body = json::Value::object();
          body.set("asks", std::move(list));
          const auto t0 = Clock::now();
          auto answered = net::call_sealed_json("/rpc/outcome", std::nullopt, body, 20);
          std::lock_guard g(asks_mutex);
          asks.push_back(ms_since(t0));
          if (!answered || !answered->second.find("ok")) ++unanswered;
        }
      });
    for (std::thread& t : askers) t.join();
    done = true;
    writer.join();
  }
  state.counters["ask_p50_ms"] = percentile(asks, 0.5);
  state.counters["ask_p95_ms"] = percentile(asks, 0.95);
  state.counters["asks_not_answered"] = unanswered;
  write_counters(state, alone, during);
}
BENCHMARK(BM_RepeatedIdsAskedWhileWriting)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The attack of a stranger who knows the linked computer's device id, not
// its key: from two other addresses and from the computer's own, each one
// chunked call (counted as 120 MiB before) and one of 8 MiB under that id,
// fed at about the minimum rate (16 KiB/s a connection). Meanwhile, and
// again after the main device's server starts anew, the computer signs in
// 10 times and calls sync_rev 30 times: how many pass, their latency, the
// bodies the strangers got taken, the memory held while they send (and the
// peak, the sign-ins' password hashing in it), the machine's load.
void BM_StrangersHoldTheDeviceId(benchmark::State& state) {
  office();
  const std::string device = *(*net::client_link().lock())->device;
  const std::string head = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + device +
                           "\r\nContent-Type: application/octet-stream\r\n";
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::vector<std::thread> feeders;
    auto attack = [&](std::uint16_t port) {
      for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
        for (const std::string& opening : {head + "Transfer-Encoding: chunked\r\n\r\n",
                                           head + "Content-Length: 8388608\r\n\r\n"}) {
          feeders.emplace_back([&, from, opening, port] {
            const bool chunked = opening.find("chunked") != std::string::npos;
            while (!stop) {
              int fd = testing_support::connect_loopback(port, from);
              if (fd < 0) return;
              ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
              const std::string piece = chunked ? "4000\r\n" + std::string(0x4000, 's') + "\r\n"
                                                : std::string(16 * 1024, 's');
              // Fed at the minimum rate until the server answers or closes.
              while (!stop &&
                     !testing_support::closed_by_server(fd, std::chrono::milliseconds(1))) {
                char peek[16];
                if (::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) > 0) {
                  if (std::string_view(peek, 12) == "HTTP/1.1 100") ++taken;
                  break;
                }
                ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::seconds(1));
              }
              ::close(fd);
              std::this_thread::sleep_for(std::chrono::seconds(1));
            }
          });
        }
      }
    };
    std::vector<double> login_ms, call_ms;
    int logins = 0, calls = 0;
    auto measure = [&] {
      for (int i = 0; i < 10; ++i) {
        const auto t0 = Clock::now();
        logins += net::net_login("admin", "secret-pass").has_value();
        login_ms.push_back(ms_since(t0));
      }
      for (int i = 0; i < 30; ++i) {
        const auto t0 = Clock::now();
        calls += net::net_call("sync_rev", std::nullopt).has_value();
        call_ms.push_back(ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    std::vector<double> attack_mb;
    const auto held_now = [&] {
      attack_mb.push_back(static_cast<double>(status_kib("VmRSS:")) / 1024.0);
    };
    attack(net::read_office_server_state().port);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    held_now();
    measure();
    // The main device's server starts anew: nothing of the computer is known.
    stop = true;
    for (std::thread& t : feeders) t.join();
    feeders.clear();
    stop = false;
    net::stop_office_server();
    must(net::start_office_server(*office().app), "server");
    const auto port = net::read_office_server_state().port;
    (*net::client_link().lock())->server = "http://127.0.0.1:" + std::to_string(port);
    held_now();
    attack(port);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    held_now();
    measure();
    stop = true;
    for (std::thread& t : feeders) t.join();
    state.counters["logins_passed_of_20"] = logins;
    state.counters["calls_passed_of_60"] = calls;
    state.counters["login_p50_ms"] = percentile(login_ms, 0.5);
    state.counters["login_max_ms"] = percentile(login_ms, 1.0);
    state.counters["call_p50_ms"] = percentile(call_ms, 0.5);
    state.counters["call_max_ms"] = percentile(call_ms, 1.0);
    state.counters["stranger_bodies_taken"] = taken.load();
    state.counters["before_MB"] = static_cast<double>(before) / 1024.0;
    // Held while the strangers send, before the computer signs in; the peak
    // includes the sign-ins' password hashing.
    state.counters["attack_MB_before_restart"] = attack_mb.at(0);
    state.counters["before_restart_attack_MB"] = attack_mb.at(1);
    state.counters["attack_MB_after_restart"] = attack_mb.at(2);
    state.counters["peak_MB"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load"] = load;
  }
}
BENCHMARK(BM_StrangersHoldTheDeviceId)->Iterations(1)->Unit(benchmark::kMillisecond);

// One side's Argon2id step of a pairing at the program's own cost.
void BM_PairingMacKey(benchmark::State& state) {
  const std::string pub(32, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(net::pair_mac_key("12345678", pub));
}
BENCHMARK(BM_PairingMacKey)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
