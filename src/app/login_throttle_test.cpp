#include "app/login_throttle.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using std::chrono::seconds;

// A throttle on a clock that only moves when the test moves it.
struct Throttled {
  LoginThrottle::Clock::time_point now{seconds(1000)};
  LoginThrottle throttle{[this] { return now; }};

  void fail_times(std::string_view name, int n) {
    for (int i = 0; i < n; ++i) throttle.failed(name);
  }
};

TEST(LoginThrottle, FifthFailureStartsAWaitThatDoublesAndEnds) {
  Throttled t;
  t.fail_times("admin", 4);
  EXPECT_EQ(t.throttle.wait_seconds("admin"), std::nullopt);  // four are free
  t.throttle.failed("admin");
  EXPECT_EQ(t.throttle.wait_seconds("admin"), 30);
  t.now += seconds(29);
  EXPECT_EQ(t.throttle.wait_seconds("admin"), 1);
  t.now += seconds(1);
  EXPECT_EQ(t.throttle.wait_seconds("admin"), std::nullopt);
}

TEST(LoginThrottle, WaitGrowsWithEachFurtherFailure) {
  Throttled t;
  const std::int64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  t.fail_times("eng", 4);
  for (std::int64_t wait : expected) {
    t.throttle.failed("eng");
    EXPECT_EQ(t.throttle.wait_seconds("eng"), wait);
    t.now += seconds(wait);
    EXPECT_EQ(t.throttle.wait_seconds("eng"), std::nullopt);
  }
}

TEST(LoginThrottle, SuccessForgetsTheName) {
  Throttled t;
  t.fail_times("eng", 4);
  t.throttle.succeeded("eng");
  t.fail_times("eng", 4);
  EXPECT_EQ(t.throttle.wait_seconds("eng"), std::nullopt);
  t.throttle.failed("eng");
  EXPECT_EQ(t.throttle.wait_seconds("eng"), 30);
}

TEST(LoginThrottle, NamesCountAsTheSignInComparesThem) {
  Throttled t;
  t.fail_times(" Admin", 2);
  t.fail_times("ADMIN ", 2);
  t.throttle.failed("admin");
  EXPECT_EQ(t.throttle.wait_seconds("aDmIn"), 30);
  EXPECT_EQ(t.throttle.wait_seconds("other"), std::nullopt);  // other names are untouched
  // Non-Latin letters are compared exactly, as the database does.
  EXPECT_EQ(login_throttle_key(" مدير "), "مدير");
  EXPECT_EQ(login_throttle_key(std::string(1000, 'A')), std::string(256, 'a'));
}

TEST(LoginThrottle, EachSourceIsHeldBackForItsOwnFailuresOnly) {
  Throttled t;
  const std::string linked = linked_computer_source("device-a");
  for (int i = 0; i < 20; ++i) t.throttle.failed("admin", linked);
  EXPECT_TRUE(t.throttle.wait_seconds("admin", linked));
  // This computer, and another linked one, sign in with the name at once.
  EXPECT_EQ(t.throttle.wait_seconds("admin"), std::nullopt);
  EXPECT_EQ(t.throttle.wait_seconds("admin", linked_computer_source("device-b")), std::nullopt);
  // A success elsewhere does not free the guessing computer.
  t.throttle.succeeded("admin");
  EXPECT_TRUE(t.throttle.wait_seconds("admin", linked));
  // And this computer's own failures hold back only itself.
  t.fail_times("eng", 5);
  EXPECT_TRUE(t.throttle.wait_seconds("eng"));
  EXPECT_EQ(t.throttle.wait_seconds("eng", linked), std::nullopt);
}

TEST(LoginThrottle, ManyNamesForgetTheOldestFirst) {
  Throttled t;
  t.fail_times("first", 5);
  for (std::size_t i = 1; i < LoginThrottle::kMaxNames; ++i) {
    t.now += std::chrono::milliseconds(1);
    t.throttle.failed("name-" + std::to_string(i));
  }
  EXPECT_TRUE(t.throttle.wait_seconds("first"));  // still remembered: the table is full, not over
  t.throttle.failed("one-more");
  EXPECT_EQ(t.throttle.wait_seconds("first"), std::nullopt);
}

TEST(LoginThrottle, RefusalTextNamesTheSeconds) {
  EXPECT_EQ(login_wait_text(30),
            "محاولات دخول خاطئة كثيرة بهذا الاسم — حاول مرة أخرى بعد 30 ثانية");
}

}  // namespace
}  // namespace orvel
