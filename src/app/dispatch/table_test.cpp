#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/dispatch/commands.h"

namespace orvel {
namespace {

// Asynchronous commands share a fixed set of threads: calls past that wait
// for a free thread and then all run.
TEST(BlockingPool, RunsAtMostItsThreadsAtOnceAndEveryTaskInTheEnd) {
  set_task_runner(nullptr);
  std::mutex m;
  std::condition_variable cv;
  unsigned running = 0, most = 0, finished = 0;
  bool released = false;
  const unsigned tasks = 3 * kBlockingThreads;
  for (unsigned i = 0; i < tasks; ++i) {
    run_task([&] {
      std::unique_lock g(m);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(g, [&] { return released; });
      --running;
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock g(m);
    ASSERT_TRUE(
        cv.wait_for(g, std::chrono::seconds(30), [&] { return running == kBlockingThreads; }));
  }
  // Give a thread that should not exist the chance to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::unique_lock g(m);
  EXPECT_EQ(most, kBlockingThreads);
  released = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return finished == tasks; }));
  EXPECT_EQ(most, kBlockingThreads);
}

}  // namespace
}  // namespace orvel
