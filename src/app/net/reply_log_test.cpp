#include "app/net/reply_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "app/cmd/commands_testing.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "core/json/write.h"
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
  // A write that stores KEY=VALUE in one transaction, as a command does.
  std::string store(const std::string& key, const std::string& value) {
    auto db = state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    if (!tx || !set_setting(**db, key, value) || !tx->commit()) return R"({"err":"x"})";
    return R"({"ok":")" + value + "\"}";
  }
  std::string send(const WriteRequest& request, const std::function<std::string()>& run) {
    return run_write_once(*state, gate, request, [&] { return json::parse(run()).value(); });
  }
  testing_support::TestDatabaseFile file;
  std::unique_ptr<AppState> state;
  RequestGate gate;
};

const WriteRequest kFirst{"dev-a", "id-1", "hash-1"};

std::string err_text(std::string_view text) { return R"({"err":")" + std::string(text) + "\"}"; }

// The entry of a write is stored by the write's own transaction: the moment
// the change is committed, the id is recorded with it; its reply follows.
// A copy that comes while the first runs waits, then reads the record.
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
  auto again = std::async(std::launch::async, [&] {
    testing_support::wait_until([&] { return runs == 1; }, 60s);
    return office.send(kFirst, [&] { return office.store("k", "ran twice"); });
  });
  EXPECT_TRUE(testing_support::wait_until([&] { return office.gate.waiting() == 1; }, 60s));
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
  // A refusal that changed nothing leaves the id free: the next copy runs.
  EXPECT_EQ(office.send(kFirst, [] { return std::string(R"({"err":"no"})"); }), R"({"err":"no"})");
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
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value IN ('v2','v5')"), 0);

  // Asked about, an id that ran is told with its reply; one that never ran
  // is closed, and a late copy of it runs nothing.
  auto outcomes = write_outcomes(*office.state, office.gate, "dev-a", {"id-1", "id-7"});
  ASSERT_TRUE(outcomes) << outcomes.error();
  EXPECT_EQ(json::write(*outcomes),
            R"({"id-1":{"landed":true,"reply":"{\"ok\":\"v1\"}"},"id-7":{"landed":false}})");
  EXPECT_EQ(office.send({"dev-a", "id-7", "hash-1"}, [&] { return office.store("k", "v6"); }),
            err_text(kRequestClosed));
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value='v6'"), 0);
}

// Entries are kept two days, then let go.
TEST(WriteRecord, EntriesAreKeptTwoDays) {
  Office office;
  auto db = office.state->db.lock();
  const std::int64_t now = 2'000'000'000;
  for (std::int64_t age :
       {std::int64_t{0}, kOfficeRequestKeepSeconds, kOfficeRequestKeepSeconds + 1})
    ASSERT_TRUE(
        record_office_request(**db, "d", std::to_string(age), {"h", true, "{}"}, now - age));
  ASSERT_TRUE(prune_office_requests(**db, now));
  auto kept = sql::query_row(**db,
                             "SELECT group_concat(rid, ',') FROM (SELECT rid FROM office_requests "
                             "ORDER BY at DESC)");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->text(0), "0,172800");
}

}  // namespace
}  // namespace orvel::net
