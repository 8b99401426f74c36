#include "app/net/write_once.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "app/cmd/commands_testing.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/lock.h"
#include "core/wait_testing.h"
#include "store/db.h"
#include "store/office_requests.h"
#include "store/settings.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

// A main device's state over a database file, and the gate of its ids.
struct Office {
  Office() {
    auto writer = open_database(file.path);
    EXPECT_TRUE(writer) << writer.error();
    state = std::make_unique<AppState>(file.path, std::move(*writer), std::nullopt);
  }
  std::int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    return *sql::query_i64(**db, sql);
  }
  void exec(const std::string& sql) {
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->exec(sql));
  }
  // A write that stores KEY=VALUE in one transaction, as a command does.
  std::string store(const std::string& key, const std::string& value) {
    auto db = state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    if (!tx || !set_setting(**db, key, value) || !tx->commit()) return R"({"err":"x"})";
    return R"({"ok":")" + value + "\"}";
  }
  std::string send(const WriteRequest& request, const std::function<std::string()>& run,
                   std::chrono::milliseconds waits = kCopyWaitsAtMost) {
    return run_write_once(
        *state, gate, request, [&] { return json::parse(run()).value(); }, waits);
  }
  json::Value ask(const std::string& device, const std::vector<OutcomeAsk>& asks,
                  std::int64_t now_ms, std::chrono::milliseconds waits = kAskWaitsAtMost) {
    auto outcomes = write_outcomes(*state, gate, device, asks, now_ms, waits);
    EXPECT_TRUE(outcomes) << outcomes.error();
    return outcomes ? *outcomes : json::Value();
  }
  testing_support::TestDatabaseFile file;
  std::unique_ptr<AppState> state;
  RequestGate gate;
};

const WriteRequest kFirst{"dev-a", "id-1", "hash-1"};

std::string err_text(std::string_view text) { return R"({"err":")" + std::string(text) + "\"}"; }

// The entry of a write is stored by the write's own transaction: the moment
// the change is committed, the id is recorded with it; its reply follows.
// A copy that comes while the first runs waits, then reads the record; one
// whose wait runs out is told the write still runs, and nothing of it.
TEST(WriteRecord, AWriteIsRecordedWithItsChangeAndACopyMeanwhileWaitsForIt) {
  Office office;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs = 0;
  std::atomic<std::int64_t> recorded_at_commit = -1;
  auto first = std::async(std::launch::async, [&] {
    return office.send(kFirst, [&] {
      ++runs;
      std::string reply = office.store("k", "v1");
      recorded_at_commit = office.count(
          "SELECT count(*) FROM office_requests WHERE rid='id-1' "
          "AND landed=1 AND reply IS NULL");
      released.wait();
      return reply;
    });
  });
  ASSERT_TRUE(testing_support::wait_until([&] { return runs == 1; }));
  EXPECT_EQ(office.send(
                kFirst, [&] { return office.store("k", "ran twice"); }, 1ms),
            R"({"err":")" + std::string(kRequestStillRunning) + R"(","running":true})");
  const json::Value asked =
      office.ask("dev-a", {{"id-1", 0, 0}}, static_cast<std::int64_t>(1e12), 1ms);
  EXPECT_EQ(json::write(asked), R"({"id-1":{"running":true}})");
  auto again = std::async(std::launch::async, [&] {
    return office.send(kFirst, [&] { return office.store("k", "ran twice"); });
  });
  EXPECT_TRUE(testing_support::wait_until([&] { return office.gate.waiting() == 1; }));
  release.set_value();
  EXPECT_EQ(first.get(), R"({"ok":"v1"})");
  EXPECT_EQ(again.get(), R"({"ok":"v1"})");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(recorded_at_commit, 1);
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value='v1'"), 1);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE reply IS NOT NULL"), 1);
}

// What each kind of run leaves under its id.
TEST(WriteRecord, EachRunLeavesTheRecordItsOutcomeCallsFor) {
  Office office;
  // A refusal that says nothing of the write (the session is over, the
  // program closes) leaves the id free: the next copy runs.
  EXPECT_EQ(office.send(kFirst, [] { return std::string(R"({"err":"x","relogin":true})"); }),
            R"({"err":"x","relogin":true})");
  EXPECT_EQ(office.send(kFirst, [] { return err_text(kClosingText); }), err_text(kClosingText));
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests"), 0);
  EXPECT_EQ(office.send(kFirst, [&] { return office.store("k", "v1"); }), R"({"ok":"v1"})");
  // Another write under the id is refused and runs nothing.
  EXPECT_EQ(office.send({"dev-a", "id-1", "hash-2"}, [&] { return office.store("k", "v2"); }),
            err_text(kRequestIdTaken));
  // Another computer's id of the same text is its own.
  EXPECT_EQ(office.send({"dev-b", "id-1", "hash-1"}, [&] { return office.store("k", "v3"); }),
            R"({"ok":"v3"})");
  // A success that wrote nothing (or wrote outside a transaction) is
  // recorded after it, with its reply.
  EXPECT_EQ(office.send({"dev-a", "id-2", "hash-1"}, [] { return std::string(R"({"ok":1})"); }),
            R"({"ok":1})");
  EXPECT_EQ(office.send({"dev-a", "id-2", "hash-1"}, [] { return std::string(R"({"ok":2})"); }),
            R"({"ok":1})");
  // A refusal after a change was stored keeps that refusal as its reply.
  EXPECT_EQ(office.send({"dev-a", "id-3", "hash-1"},
                        [&] {
                          office.store("k", "v4");
                          return std::string(R"({"err":"late"})");
                        }),
            R"({"err":"late"})");
  EXPECT_EQ(office.send({"dev-a", "id-3", "hash-1"}, [&] { return office.store("k", "v5"); }),
            R"({"err":"late"})");
  // The command's own refusal is the id's answer: a copy is refused alike,
  // and runs nothing.
  EXPECT_EQ(office.send({"dev-a", "id-4", "hash-1"}, [] { return err_text("missing"); }),
            err_text("missing"));
  EXPECT_EQ(office.send({"dev-a", "id-4", "hash-1"}, [&] { return office.store("k", "v7"); }),
            err_text("missing"));
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value IN ('v2','v5','v7')"), 0);

  // Asked about, an id that ran is told with its reply, a refused one with
  // its refusal; one that never ran is closed while a copy of it could
  // still come (its last send is recent), and that copy runs nothing. One
  // sent long ago is told unrun without a closing, and one first sent
  // before the record keeps its entries is not known.
  const std::int64_t now = 1'900'000'000'000;
  const std::int64_t day = 24 * 3600 * 1000;
  const json::Value told = office.ask("dev-a",
                                      {{"id-1", now - 1000, now - 1000},
                                       {"id-4", now - 1000, now - 1000},
                                       {"id-7", now - 1000, now - 1000},
                                       {"id-8", now - day, now - day},
                                       {"id-9", now - 8 * day - 1, now - 8 * day - 1},
                                       {"id-10", 0, 0}},
                                      now);
  EXPECT_EQ(json::write(told),
            R"({"id-1":{"landed":true,"reply":"{\"ok\":\"v1\"}"},)"
            R"("id-4":{"landed":false,"reply":"{\"err\":\"missing\"}"},"id-7":{"landed":false},)"
            R"("id-8":{"landed":false},"id-9":{"unknown":true},"id-10":{"landed":false}})");
  auto closed = [&] {
    auto db = office.state->db.lock();
    auto row = sql::query_row(**db,
                              "SELECT group_concat(rid) FROM (SELECT rid FROM office_requests "
                              "WHERE body_hash='' ORDER BY rid)");
    return row ? std::string(row->text(0).value_or("")) : std::string();
  };
  EXPECT_EQ(closed(), "id-10,id-7");
  EXPECT_EQ(office.send({"dev-a", "id-7", "hash-1"}, [&] { return office.store("k", "v6"); }),
            err_text(kRequestClosed));
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value='v6'"), 0);
}

// The record is bounded: entries go after kOfficeRequestKeepSeconds, a
// step at a time with the writes that land; each computer keeps the replies
// of its latest entries only, and a bounded number of ids that never ran;
// a revoked computer's entries go; an ask about many ids is one commit.
TEST(WriteRecord, TheRecordIsBoundedPerComputerAndOldEntriesGo) {
  Office office;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  {
    auto db = office.state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    // Old entries, more than one step's worth, and one just young enough.
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(record_office_request(**db, "old", "o" + std::to_string(i),
                                        {"h", true, std::string(2000, 'r')},
                                        now - kOfficeRequestKeepSeconds - 1 - i));
    ASSERT_TRUE(record_office_request(**db, "old", "young", {"h", true, "{}"},
                                      now - kOfficeRequestKeepSeconds + 60));
    ASSERT_TRUE(tx->commit());
  }
  // The writes that land let the old entries go, without anybody asking.
  for (int i = 0; i < 3; ++i)
    office.send({"dev-a", "w" + std::to_string(i), "h"}, [] { return std::string(R"({"ok":1})"); });
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='old'"), 1);

  // Kept replies: the latest kOfficeRepliesKept of a computer.
  {
    auto db = office.state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    for (int i = 0; i < kOfficeRepliesKept + 5; ++i)
      ASSERT_TRUE(record_office_request(**db, "busy", "r" + std::to_string(i),
                                        {"h", true, R"({"ok":1})"}, now - 1000 + i));
    ASSERT_TRUE(
        record_office_request(**db, "busy", "big", {"h", true, std::string(70000, 'x')}, now));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='busy' AND reply IS "
                         "NOT NULL"),
            kOfficeRepliesKept);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid IN ('r0','r4') AND "
                         "reply IS NULL AND landed=1"),
            2);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid='big' AND reply IS NULL"),
            1);

  // Ids asked about that never ran: at most kOfficeUnrunKept of a computer,
  // made up by the thousand, each ask one commit.
  int commits = 0;
  {
    auto db = office.state->db.lock();
    sqlite3_commit_hook((*db)->raw(),
                        [](void* n) {
                          ++*static_cast<int*>(n);
                          return 0;
                        },
                        &commits);
  }
  const std::int64_t now_ms = now * 1000;
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<OutcomeAsk> asks;
    for (int i = 0; i < 256; ++i)
      asks.push_back({"m" + std::to_string(batch * 256 + i), now_ms, now_ms});
    office.ask("greedy", asks, now_ms);
  }
  EXPECT_EQ(commits, 20);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='greedy'"),
            kOfficeUnrunKept);
  {
    auto db = office.state->db.lock();
    sqlite3_commit_hook((*db)->raw(), nullptr, nullptr);
  }

  // A revoked computer's entries go, all of them, and nobody else's.
  const std::int64_t others =
      office.count("SELECT count(*) FROM office_requests WHERE device<>'busy'");
  ASSERT_TRUE(forget_device_writes(*office.state, "busy"));
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='busy'"), 0);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests"), others);
}

}  // namespace
}  // namespace orvel::net
