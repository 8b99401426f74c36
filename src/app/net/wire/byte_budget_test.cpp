#include "app/net/wire/byte_budget.h"

#include <gtest/gtest.h>

namespace orvel::net {
namespace {

using Refusal = ByteBudget::Refusal;

TEST(ByteBudget, SharesPerKeyAndInTheSharedPool) {
  ByteBudget budget({.per_key = 100, .pool = 150, .claims_per_key = 2});
  auto a1 = budget.claim("a", 60);
  ASSERT_TRUE(a1);
  EXPECT_EQ(budget.claim("a", 41).error(), Refusal::KeyFull);
  auto a2 = budget.claim("a", 40);
  ASSERT_TRUE(a2);
  EXPECT_EQ(budget.claim("a", 0).error(), Refusal::KeyBusy);
  EXPECT_EQ(budget.claim("b", 51).error(), Refusal::AllFull);
  auto b = budget.claim("b", 50);
  ASSERT_TRUE(b);
  EXPECT_EQ(budget.held(), 150u);
  // Given back when the hold goes, even once the budget itself is gone.
  a1->reset();
  EXPECT_EQ(budget.held(), 90u);
  EXPECT_TRUE(budget.claim("b", 50));  // that claim is dropped at once
  EXPECT_EQ(budget.held(), 90u);
  {
    ByteBudget gone({.per_key = 10, .pool = 10});
    auto kept = gone.claim("k", 10);
    ASSERT_TRUE(kept);
    a2 = std::move(kept);
  }
  a2->reset();
}

TEST(ByteBudget, EachKeyKeepsAReserveThatOthersCannotTake) {
  ByteBudget budget({.per_key = 100, .pool = 100, .reserve = 20, .claims_per_key = 3});
  // Keys A and B fill the shared pool with claims larger than a reserve.
  auto a = budget.claim("a", 60);
  auto b = budget.claim("b", 40);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(budget.pool_held(), 100u);
  EXPECT_EQ(budget.claim("c", 21).error(), Refusal::AllFull);
  // C still has its own room, and so do A and B, each once.
  auto c = budget.claim("c", 20);
  ASSERT_TRUE(c);
  auto a_small = budget.claim("a", 20);
  ASSERT_TRUE(a_small);
  EXPECT_EQ(budget.claim("a", 1).error(), Refusal::AllFull);
  EXPECT_EQ(budget.held(), 140u);
  EXPECT_EQ(budget.pool_held(), 100u);
  // A reserve given back is there again; the per-key share counts both.
  c->reset();
  EXPECT_TRUE(budget.claim("c", 20));
  ByteBudget small({.per_key = 30, .pool = 100, .reserve = 20});
  auto first = small.claim("k", 20);
  ASSERT_TRUE(first);
  EXPECT_EQ(small.claim("k", 11).error(), Refusal::KeyFull);
  EXPECT_TRUE(small.claim("k", 10));
}

// A dropped claim is given back to what paid for it: a reserve's bytes to
// the reserves, never to the shared pool (which would let the pool hold more
// than its size), and the pool's to the pool.
TEST(ByteBudget, AClaimGoesBackToWhatPaidForIt) {
  ByteBudget budget({.per_key = 100, .pool = 100, .reserve = 20, .claims_per_key = 3});
  auto a = budget.claim("a", 60);
  auto b = budget.claim("b", 40);
  auto c = budget.claim("c", 20);  // the pool is full: from C's reserve
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(budget.pool_held(), 100u);
  ASSERT_EQ(budget.held(), 120u);

  c->reset();
  EXPECT_EQ(budget.pool_held(), 100u);
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_EQ(budget.claim("d", 21).error(), Refusal::AllFull) << "the pool is still full";

  // A key that holds claims of both kinds gets its reserve back alone.
  auto a_reserve = budget.claim("a", 20);
  ASSERT_TRUE(a_reserve);
  ASSERT_EQ(budget.pool_held(), 100u);
  a_reserve->reset();
  EXPECT_EQ(budget.pool_held(), 100u);
  EXPECT_EQ(budget.held(), 100u);
  auto again = budget.claim("a", 20);
  ASSERT_TRUE(again) << "A's reserve is there again";
  EXPECT_EQ(budget.pool_held(), 100u);

  a->reset();
  EXPECT_EQ(budget.pool_held(), 40u);
  EXPECT_EQ(budget.held(), 60u);
  EXPECT_EQ(budget.claim("d", 61).error(), Refusal::AllFull);
  EXPECT_TRUE(budget.claim("d", 60));
}

}  // namespace
}  // namespace orvel::net
