#include "app/net/reply_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/wait_testing.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTooBig = "too big";

// A log and the number of times its requests ran.
struct Counted {
  explicit Counted(ReplyLog::Limits limits = {}) : log(limits) {}
  ReplyLog log;
  int runs = 0;
  std::string send(const std::string& key, const std::string& reply = "reply") {
    return log.once(
        key,
        [&] {
          ++runs;
          return reply + " " + std::to_string(runs);
        },
        kTooBig);
  }
};

// A request sent again under its id gets the reply it had, without running
// again; another id, or the same id from another sender, runs.
TEST(ReplyLog, ARequestRunsOnceUnderItsIdAndItsSenderAlone) {
  Counted c;
  EXPECT_EQ(c.send("dev-a\ntoken-a\nid-1"), "reply 1");
  EXPECT_EQ(c.send("dev-a\ntoken-a\nid-1"), "reply 1");
  EXPECT_EQ(c.send("dev-a\ntoken-a\nid-1"), "reply 1");
  EXPECT_EQ(c.runs, 1);
  EXPECT_EQ(c.send("dev-a\ntoken-a\nid-2"), "reply 2");
  EXPECT_EQ(c.send("dev-a\ntoken-b\nid-1"), "reply 3") << "another session";
  EXPECT_EQ(c.send("dev-b\ntoken-a\nid-1"), "reply 4") << "another computer";
  EXPECT_EQ(c.runs, 4);
  EXPECT_EQ(c.log.kept(), 4u);
}

// The request sent again while the first still runs waits for the first's
// reply and does not run itself.
TEST(ReplyLog, ARequestSentAgainWhileTheFirstRunsWaitsForItsReply) {
  ReplyLog log;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs = 0;
  auto first = std::async(std::launch::async, [&] {
    return log.once(
        "k",
        [&] {
          ++runs;
          released.wait();
          return std::string("landed");
        },
        kTooBig);
  });
  // The first is running once a second request of the id has to wait.
  auto again = std::async(std::launch::async, [&] {
    testing_support::wait_until([&] { return runs == 1; }, 60s);
    return log.once(
        "k", [] { return std::string("ran twice"); }, kTooBig);
  });
  EXPECT_TRUE(testing_support::wait_until([&] { return log.waiting() == 1; }, 60s));
  release.set_value();
  EXPECT_EQ(first.get(), "landed");
  EXPECT_EQ(again.get(), "landed");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log.waiting(), 0u);
}

// The log keeps at most its count of replies and its bytes, each for a
// while: past them the oldest goes, and its id runs again. A reply larger
// than all the bytes is kept as the text that stands for it.
TEST(ReplyLog, ItKeepsItsCountItsBytesAndItsTime) {
  struct Case {
    const char* name;
    ReplyLog::Limits limits;
    std::string reply;  // of each request
    int runs_after;     // after a, b, c and a again
    std::string a_again;
  };
  const std::string big(100, 'x');
  const Case cases[] = {
      {"count", {2, 1 << 20, 600s}, "r", 4, "r 4"},
      {"within the count", {3, 1 << 20, 600s}, "r", 3, "r 1"},
      {"bytes", {10, 2 * 104, 600s}, big, 4, big + " 4"},
      {"time", {10, 1 << 20, 0s}, "r", 4, "r 4"},
      {"too big", {10, 50, 600s}, big, 3, std::string(kTooBig)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Counted c(k.limits);
    EXPECT_EQ(c.send("a", k.reply), k.reply + " 1") << "the first reply is the real one";
    c.send("b", k.reply);
    c.send("c", k.reply);
    EXPECT_EQ(c.send("a", k.reply), k.a_again);
    EXPECT_EQ(c.runs, k.runs_after);
    EXPECT_LE(c.log.kept(), k.limits.entries);
    EXPECT_LE(c.log.kept_bytes(), k.limits.bytes);
  }
}

// A run that fails to return leaves the id free; clearing the log forgets
// every reply.
TEST(ReplyLog, AFailedRunAndAClearedLogLeaveTheIdFree) {
  Counted c;
  EXPECT_THROW(
      c.log.once(
          "k", []() -> std::string { throw std::runtime_error("failed inside"); }, kTooBig),
      std::runtime_error);
  EXPECT_EQ(c.log.kept(), 0u);
  EXPECT_EQ(c.send("k"), "reply 1");
  c.log.clear();
  EXPECT_EQ(c.log.kept(), 0u);
  EXPECT_EQ(c.log.kept_bytes(), 0u);
  EXPECT_EQ(c.send("k"), "reply 2");
}

}  // namespace
}  // namespace orvel::net
