#include "platform/window/window_size.h"

#include <gtest/gtest.h>

namespace orvel::platform {
namespace {

using Size = std::pair<int, int>;

TEST(WindowSize, RestoredSizeStaysWithinTheWorkArea) {
  const Size min{1024, 640};
  struct Case {
    Size wanted, area, want;
  };
  const Case cases[] = {
      {{1366, 820}, {2000, 1200}, {1366, 820}},    // room enough
      {{1366, 820}, {1366, 740}, {1332, 722}},     // a laptop's screen with a panel: a margin left
      {{1366, 820}, {1024, 600}, {1024, 640}},     // never below the least size
      {{5000, 4000}, {1920, 1050}, {1872, 1024}},  // a size kept from a larger screen
      {{1366, 820}, {0, 0}, {1366, 820}},          // no work area known
  };
  for (const auto& c : cases)
    EXPECT_EQ(restored_size(c.wanted, min, c.area), c.want)
        << c.wanted.first << "x" << c.wanted.second << " on " << c.area.first << "x"
        << c.area.second;
}

TEST(WindowSize, SizeFileReadsTwoWholeNumbersOnly) {
  EXPECT_EQ(read_size_text("1200 700\n"), (Size{1200, 700}));
  EXPECT_EQ(read_size_text("1200 700"), (Size{1200, 700}));
  for (const char* bad : {"", "1200", "1200x700", "1200 700 1", "-5 700", "0 700", "1200 7e2",
                          " 1200 700", "99999999999 700"})
    EXPECT_FALSE(read_size_text(bad)) << bad;
}

}  // namespace
}  // namespace orvel::platform
