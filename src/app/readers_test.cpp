#include "app/readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "app/cmd/commands_testing.h"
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
  auto held = std::async(std::launch::async, [&] {
    ReaderPool::Hold hold = pool.hold_all();
    std::this_thread::sleep_for(50ms);
  });
  std::this_thread::sleep_for(50ms);
  auto later = std::async(std::launch::async, [&] { return pool.take_some(3).size(); });
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  five.clear();
  held.get();
  EXPECT_EQ(later.get(), 3u);
}

}  // namespace
}  // namespace orvel::testing_support
