#include "app/wal_checkpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmd/commands_testing.h"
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
  auto checkpoints = WalCheckpoints::start(db);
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
  for (int i = 0; i < 500 && checkpoints->done() == 0; ++i) std::this_thread::sleep_for(20ms);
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

}  // namespace
}  // namespace orvel::testing_support
