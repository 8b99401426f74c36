#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/wait_testing.h"
#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("si");
    sock_ = dir_ / "app.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, sock_;
};

// A socket bound at PATH, as another program holds it; -1 when it cannot be.
int bound_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST(SecondStartMessage, RoundTripsArgumentsAndFolder) {
  SecondStart s{{"/usr/bin/orvel", "", "مشروع.cvproj", "--x"}, "/home/u/مجلد"};
  auto back = decode_second_start(encode_second_start(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->cwd, s.cwd);
  EXPECT_FALSE(decode_second_start(""));
  EXPECT_FALSE(decode_second_start(std::string("no end")));
}

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::acquire(sock_, {"orvel"}, "/a");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->index(), 0u);
  auto& instance = std::get<0>(*first);

  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondStart> got;
  instance->listen([&](SecondStart s) {
    std::lock_guard g(m);
    got.push_back(std::move(s));
    cv.notify_all();
    return true;
  });

  for (const char* file : {"one.cvproj", "two.cvproj"}) {
    auto second = SingleInstance::acquire(sock_, {"orvel", file}, "/work/here");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->index(), 1u);  // handed over
  }
  std::unique_lock g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"orvel", "one.cvproj"}));
  EXPECT_EQ(got[1].args, (std::vector<std::string>{"orvel", "two.cvproj"}));
  EXPECT_EQ(got[0].cwd, "/work/here");
}

TEST_F(SingleInstanceTest, StartWithNothingToHandOverOnlyLearnsThatOneRuns) {
  auto first = SingleInstance::acquire(sock_, {"orvel"}, "/a");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->index(), 0u);
  std::mutex m;
  std::vector<std::string> heard;  // working folders of the starts heard
  std::get<0>(*first)->listen([&](SecondStart s) {
    std::lock_guard g(m);
    heard.push_back(s.cwd);
    return true;
  });
  auto second =
      SingleInstance::acquire(sock_, {"orvel", "--headless"}, "/b", SingleInstance::HandOver::No);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::AlreadyRunning>(*second));
  // A real hand-over still works after the look, which was never heard.
  auto third = SingleInstance::acquire(sock_, {"orvel"}, "/c");
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*third));
  std::get<0>(*first).reset();  // waits for the listening thread
  EXPECT_EQ(heard, std::vector<std::string>{"/c"});
}

// A start that comes while the running instance closes waits for its end and
// then runs in its place; one that waits in vain is told so.
TEST_F(SingleInstanceTest, StartWhileTheFirstClosesWaitsAndTakesItsPlace) {
  auto first = SingleInstance::acquire(sock_, {"orvel"}, "/a");
  ASSERT_TRUE(first) << first.error();
  auto& instance = std::get<0>(*first);
  std::atomic<int> heard{0};
  instance->listen([&](SecondStart) {
    ++heard;
    return false;  // closing
  });
  auto impatient = SingleInstance::acquire(sock_, {"orvel"}, "/b", SingleInstance::HandOver::Yes,
                                           std::chrono::milliseconds(300));
  ASSERT_TRUE(impatient) << impatient.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::StillClosing>(*impatient));

  // The first ends once the next start has been told that it is closing.
  std::atomic<bool> ended{false};
  std::thread closing([&] {
    EXPECT_TRUE(testing_support::wait_until([&] { return heard >= 2; }));
    ended = true;
    instance.reset();
  });
  auto waiting = SingleInstance::acquire(sock_, {"orvel"}, "/c");
  const bool after_the_end = ended;
  closing.join();
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_EQ(waiting->index(), 0u) << "it runs in the place of the one that closed";
  EXPECT_TRUE(after_the_end) << "it took the place before the first had ended";
  EXPECT_GE(heard.load(), 2);
}

// A start whose connection the running instance closes unheard (it stopped
// listening as the start came, at its very end) takes its place too.
TEST_F(SingleInstanceTest, StartClosedUnheardAtTheFirstsEndTakesItsPlace) {
  const int fd = bound_socket(sock_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  std::thread ending([&] {
    // Once the start's connection is queued (the socket has one to accept).
    pollfd queued{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&queued, 1, 60'000), 1);
    ::unlink(sock_.c_str());
    ::close(fd);  // the queued connection is dropped unanswered
  });
  auto second = SingleInstance::acquire(sock_, {"orvel"}, "/b");
  ending.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->index(), 0u) << "it runs in the place of the one that ended";
}

TEST_F(SingleInstanceTest, SocketIsPrivateAndRemovedAtTheEnd) {
  {
    auto first = SingleInstance::acquire(sock_, {"orvel"}, "/");
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(sock_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  EXPECT_FALSE(fs::exists(sock_));
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedProgramIsTakenOver) {
  // A bound socket that nobody listens on, as a crashed program leaves it.
  const int fd = bound_socket(sock_);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto first = SingleInstance::acquire(sock_, {"orvel"}, "/");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->index(), 0u);
}

TEST(InstanceSocketPath, UnderRuntimeDir) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(*instance_socket_path(), fs::path("/run/user/1234/com.corvantis.planner.sock"));
  old ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace orvel::platform
