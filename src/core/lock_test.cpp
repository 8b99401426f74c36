/*
 * Checks that a guard gives access and releases on scope exit, that an exception leaving a guard's
 * scope poisons the lock, and that one already in flight does not.
 */
#include "core/lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orvel {
namespace {

TEST(PoisonableLock, GuardGivesAccessAndReleases) {
  PoisonableLock<int> lock(1);
  {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    **g += 1;
  }
  // Can lock only because the scope above ended the first guard; reads 1 + 1.
  std::thread t([&] {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, 2);
  });
  t.join();
}

TEST(PoisonableLock, FailureInsidePoisons) {
  PoisonableLock<int> lock(0);
  try {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    // Unwinding destroys g before the handler is entered, so the poisoning is already visible
    // below.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  auto g = lock.lock();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonableLock, GuardTakenDuringUnwindingIsNotPoisonedByThatUnwinding) {
  PoisonableLock<int> lock(0);
  struct Cleaner {
    PoisonableLock<int>* l;
    ~Cleaner() {
      auto g = l->lock();  // taken and released cleanly while unwinding
    }
  };
  try {
    // Its destructor runs after the throw, so merely asking whether an exception is in flight
    // would poison here.
    Cleaner c{&lock};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
}

}  // namespace
}  // namespace orvel
