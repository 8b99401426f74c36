#include "core/big_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace orvel {
namespace {

// Mapping a large reserve at once never changes what it already holds,
// whether the reserve moves the items or keeps them where they are.
TEST(BigBuffer, ReservingKeepsWhatIsHeld) {
  std::vector<std::uint64_t> items(1 << 20);
  std::iota(items.begin(), items.end(), std::uint64_t{7});
  reserve_big(items, items.size() / 2);  // already room: nothing moves
  reserve_big(items, 3 << 20);           // 24 MiB: moved to a new block
  ASSERT_GE(items.capacity(), std::size_t{3} << 20);
  const std::uint64_t* moved = items.data();
  items.resize(3 << 20, 1);
  EXPECT_EQ(items.data(), moved);
  for (std::size_t i = 0; i < (1 << 20); ++i) ASSERT_EQ(items[i], i + 7) << i;
  for (std::size_t i = 1 << 20; i < items.size(); ++i) ASSERT_EQ(items[i], 1u) << i;

  std::string text(5 << 20, 'x');
  reserve_big(text, text.size());
  EXPECT_EQ(text, std::string(5 << 20, 'x'));
  EXPECT_EQ(uncleared_big(6 << 20).size(), std::size_t{6} << 20);
}

}  // namespace
}  // namespace orvel
