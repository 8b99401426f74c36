#include "app/readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "app/cmd/commands_testing.h"
#include "app/state.h"
#include "core/wait_testing.h"
#include "store/db.h"

namespace orvel::testing_support {
namespace {

using namespace std::chrono_literals;

// Readers taken at once: only those free, one left for others, and never a
// wait for more while some are held; a hold waits for them and they for it.
TEST(ReaderPool, TakeSomeTakesOnlyWhatIsFreeAndLeavesOne) {
  TestDatabaseFile file;
  auto writer = open_database(file.path);
  ASSERT_TRUE(writer) << writer.error();
  ReaderPool pool(file.path);

  std::vector<ReaderPool::Lease> single;
  for (int i = 0; i < 5; ++i) {
    auto lease = pool.take();
    ASSERT_TRUE(lease) << lease.error();
    single.push_back(std::move(*lease));
  }
  EXPECT_EQ(pool.take_some(5).size(), 2u);  // 8 - 5 out - 1 left
  {
    auto two = pool.take_some(5);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_TRUE(pool.take_some(5).empty());  // 7 out: none to spare
    EXPECT_TRUE(pool.take());                // the one left is there
  }
  single.clear();
  auto five = pool.take_some(5);
  ASSERT_EQ(five.size(), 5u);
  for (auto& lease : five)
    EXPECT_TRUE(sql::query_i64(*lease, "SELECT count(*) FROM sqlite_schema"));

  // A hold waits for the five; a later take_some waits for the hold to end
  // while holding nothing, then gets its readers.
  auto held = std::async(std::launch::async, [&] { ReaderPool::Hold hold = pool.hold_all(); });
  EXPECT_TRUE(testing_support::wait_until([&] { return pool.hold_asked(); }));
  auto later = std::async(std::launch::async, [&] { return pool.take_some(3).size(); });
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  five.clear();
  held.get();
  EXPECT_EQ(later.get(), 3u);
}

// Closing waits for the readers in use, and from then on nobody waits for one.
TEST(ReaderPool, ClosingWaitsForReadersInUseThenRefusesEveryTake) {
  TestDatabaseFile file;
  auto writer = open_database(file.path);
  ASSERT_TRUE(writer) << writer.error();
  ReaderPool pool(file.path);
  auto lease = pool.take();
  ASSERT_TRUE(lease);
  auto closing = std::async(std::launch::async, [&] { pool.close(); });
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  { auto gone = std::move(*lease); }
  closing.get();
  auto late = pool.take();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kClosingText);
  EXPECT_TRUE(pool.take_some(2).empty());
}

// The program's end: with a reader open beside it until then, the writer
// merges the whole log into the file, which alone then holds everything;
// later commands fail at once.
TEST(ReaderPool, ClosingTheStateLeavesTheWholeDatabaseInItsFile) {
  TestDatabaseFile file;
  auto writer = open_database(file.path);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->exec("CREATE TABLE kept(v); INSERT INTO kept VALUES (1), (2), (3)"));
  {
    AppState state(file.path, std::move(*writer), std::nullopt);
    auto reader = state.readers.take();
    ASSERT_TRUE(reader);
    EXPECT_EQ(sql::query_i64(**reader, "SELECT count(*) FROM kept").value_or(0), 3);
    { auto done = std::move(*reader); }
    EXPECT_GT(std::filesystem::file_size(file.path + "-wal"), 0u);
    close_database(state);
    EXPECT_FALSE(std::filesystem::exists(file.path + "-wal"));
    {
      auto late = state.db.lock();
      ASSERT_FALSE(late);
      EXPECT_EQ(late.error(), kClosingText);
    }
    EXPECT_FALSE(state.readers.take());
    close_database(state);  // once only
  }
  const std::string alone = file.path + ".alone";
  std::filesystem::copy_file(file.path, alone);
  auto copy = sql::Connection::open(alone);
  ASSERT_TRUE(copy);
  EXPECT_EQ(sql::query_i64(*copy, "SELECT count(*) FROM kept").value_or(0), 3);
  copy = sql::Connection();
  std::filesystem::remove(alone);
}

}  // namespace
}  // namespace orvel::testing_support
