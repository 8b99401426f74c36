#include "app/wal_checkpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmd/commands_testing.h"
#include "core/wait_testing.h"
#include "store/db.h"

namespace orvel::testing_support {
namespace {

using namespace std::chrono_literals;

// 2,000 pages of 4 KiB into the log in one commit, twice the mark.
Status fill(sql::Connection& db) {
  return db.exec(
      "CREATE TABLE IF NOT EXISTS filler(b BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO filler SELECT randomblob(4000) FROM n");
}

// A commit that takes the log past the mark leaves the log as it is: the
// database file grows only when the thread has checkpointed, once the
// writer's lock is let go. Stopped, the connection checkpoints inside its
// own commits again.
TEST(WalCheckpoints, ALongLogIsCopiedAfterTheCommitNotInIt) {
  TestDatabaseFile file;
  auto conn = open_database(file.path);
  ASSERT_TRUE(conn) << conn.error();
  PoisonableLock<sql::Connection> db(std::move(*conn));
  // No idle merge here, however long a loaded machine takes over the fill:
  // the one checkpoint is the long log's.
  auto checkpoints = WalCheckpoints::start(db, std::chrono::hours(1));
  ASSERT_TRUE(checkpoints);
  auto size = [&] { return std::filesystem::file_size(file.path); };
  constexpr std::uintmax_t kFilled = 7u << 20;
  const std::uintmax_t before = size();
  {
    auto writer = db.lock();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(fill(**writer));
    EXPECT_LT(size(), before + (1u << 20));  // still all in the log
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(checkpoints->done(), 0u);  // waiting for the writer's lock
  }
  // The count moves once the checkpoint has copied and emptied the log.
  EXPECT_TRUE(wait_until([&] { return checkpoints->done() > 0; }));
  EXPECT_EQ(checkpoints->done(), 1u);
  EXPECT_GT(size(), before + kFilled);
  // The log, taken whole, does not stay at its largest size meanwhile.
  EXPECT_EQ(std::filesystem::file_size(file.path + "-wal"), 0u);

  checkpoints->stop();
  const std::uintmax_t after = size();
  {
    auto writer = db.lock();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(fill(**writer));
  }
  EXPECT_GT(size(), after + kFilled);
  EXPECT_EQ(checkpoints->done(), 1u);
}

// The rows of table "kept" that the database file holds without its log:
// copied alone, as an office copies it by hand.
std::int64_t rows_in_file_alone(const std::string& path) {
  const std::string copy = path + ".copy";
  for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(copy + s);
  std::filesystem::copy_file(path, copy);
  auto db = sql::Connection::open(copy);
  const std::int64_t n =
      db ? sql::query_i64(*db, "SELECT count(*) FROM kept").value_or(-1) : std::int64_t{-1};
  db = sql::Connection();
  for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(copy + s);
  return n;
}

// Small commits never take the log to the mark; once they stop for the idle
// time, the log is merged and emptied all the same. A reader inside the log
// is not waited for (the busy timeout would hold the writer's lock for
// seconds): the merge tries again, each time at once, and takes the whole
// log once the reader has gone.
TEST(WalCheckpoints, AnIdleLogIsMergedWithoutWaitingForAReader) {
  TestDatabaseFile file;
  auto conn = open_database(file.path);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE kept(x)"));
  // A merge that waited for the reader below would wait a minute.
  ASSERT_TRUE(conn->exec("PRAGMA busy_timeout = 60000"));
  PoisonableLock<sql::Connection> db(std::move(*conn));
  auto checkpoints = WalCheckpoints::start(db, 300ms);
  ASSERT_TRUE(checkpoints);
  // Commits FROM to TO - 1, one each, with the writer's lock held over all
  // of them: the merge comes after the last however slowly they go.
  auto write = [&](int from, int to) {
    auto writer = db.lock();
    ASSERT_TRUE(writer);
    for (int x = from; x < to; ++x)
      ASSERT_TRUE(sql::execute(**writer, "INSERT INTO kept VALUES (?)", x));
  };
  const std::string wal = file.path + "-wal";

  write(0, 5);
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  // The count moves once the merge has emptied the log.
  EXPECT_TRUE(wait_until([&] { return checkpoints->done() > 0; }));
  const std::uint64_t merged = checkpoints->done();
  EXPECT_EQ(merged, 1u);
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(rows_in_file_alone(file.path), 5);

  // A reader inside the log, from before the next commits.
  auto reader = sql::Connection::open(file.path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_EQ(sql::query_i64(*reader, "SELECT count(*) FROM kept").value_or(-1), 5);
  write(5, 8);
  // Two tries while it reads, and the writer's own busy timeout as it was.
  EXPECT_TRUE(wait_until([&] { return checkpoints->done() >= merged + 2; }));
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  {
    auto writer = db.lock();
    ASSERT_TRUE(writer);
    EXPECT_EQ(sql::query_i64(**writer, "PRAGMA busy_timeout").value_or(0), 60000);
  }
  ASSERT_TRUE(reader->exec("COMMIT"));
  // A try under way as the reader let go may still have found it there; the
  // count alone cannot tell that try from the one after it, so the wait is
  // also for what the tries are for: the file alone holds every row, its log
  // emptied (inside the try, before the count moves).
  EXPECT_TRUE(wait_until([&] {
    return checkpoints->done() > merged + 2 && rows_in_file_alone(file.path) == 8 &&
           std::filesystem::file_size(wal) == 0;
  }));
}

}  // namespace
}  // namespace orvel::testing_support
