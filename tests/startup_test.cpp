// Start-ups that must not serve, run as a user would run them: a second
// headless program on the same home, one on the same data folder with
// another run folder, and homes or data folders that cannot be used. Each
// ends non-zero and says why on standard error. And the largest request
// line the program takes, and the smallest it refuses, and what a program
// that ends keeps for the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/failure_text.h"
#include "platform/folder_lock.h"
#include "platform/request_limit.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// `orvel --headless` with exactly the environment ENV (plus PATH and TZ),
// requests on a pipe, replies and messages in files under DIR.
class Headless {
 public:
  Headless(const fs::path& dir, const std::map<std::string, std::string>& env) : dir_(dir) {
    fs::create_directories(dir);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> vars = {"TZ=Asia/Kuwait", "ASAN_OPTIONS=detect_leaks=0",
                                     "PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = ORVEL_BINARY, flag = "--headless";
    char* argv[] = {bin.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    in_ = in[1];
  }
  ~Headless() {
    if (pid_ > 0 && code_ < -1) wait_exit();
  }

  void send(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(in_, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      line.remove_prefix(std::size_t(n));
    }
  }
  // Ends the input and waits for the exit code (-1 after a signal).
  int wait_exit() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return code_;
  }
  // Waits until N reply lines were written (set-up is done once one came).
  bool replies(std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      std::string out = read_file(dir_ / "out");
      if (std::size_t(std::count(out.begin(), out.end(), '\n')) >= n) return true;
    }
    return false;
  }
  std::string out() const { return read_file(dir_ / "out"); }
  std::string err() const { return read_file(dir_ / "err"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int code_ = -2;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a program that ended early closes its input
    root_ = platform::fresh_test_dir("startup");
    for (const char* d : {"home", "data", "run", "run2"}) {
      fs::create_directories(root_ / d);
      fs::permissions(root_ / d, fs::perms::owner_all);
    }
    env_ = {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::map<std::string, std::string> env_;
};

TEST_F(Startup, SecondHeadlessRefused) {
  Headless first(root_ / "first", env_);
  first.send("{\"id\":1,\"cmd\":\"setup_status\"}\n");
  ASSERT_TRUE(first.replies(1)) << first.err();

  // The same run folder: the running instance is found and nothing is served.
  Headless second(root_ / "second", env_);
  second.send("{\"id\":2,\"cmd\":\"setup_status\"}\n");
  EXPECT_EQ(second.wait_exit(), 2);
  EXPECT_EQ(second.out(), "");
  EXPECT_NE(second.err().find("another Orvel is already running for this user"), std::string::npos)
      << second.err();

  // Another run folder, the same data folder: the data folder's lock refuses.
  auto other_run = env_;
  other_run["XDG_RUNTIME_DIR"] = (root_ / "run2").string();
  Headless third(root_ / "third", other_run);
  third.send("{\"id\":3,\"cmd\":\"setup_status\"}\n");
  EXPECT_EQ(third.wait_exit(), 1);
  EXPECT_EQ(third.out(), "");
  EXPECT_NE(third.err().find(std::string(platform::kFolderInUseText) + ": " +
                             (root_ / "data/com.corvantis.planner").string()),
            std::string::npos)
      << third.err();

  // The first one served on undisturbed and ends normally.
  first.send("{\"id\":4,\"cmd\":\"setup_status\"}\n");
  ASSERT_TRUE(first.replies(2));
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(first.err(), "");

  // Once it has ended, a start with the other run folder serves.
  Headless later(root_ / "later", other_run);
  later.send("{\"id\":5,\"cmd\":\"setup_status\"}\n");
  EXPECT_EQ(later.wait_exit(), 0);
  EXPECT_EQ(later.out(), "{\"id\":5,\"ok\":{\"needs_admin\":true}}\n");
}

TEST_F(Startup, UnusableHomeOrDataFolderSaysWhyAndEndsNonZero) {
  std::ofstream(root_ / "a-file") << "not a folder";
  const std::string no_home = std::string(kUnknownFolderText) + ": unknown path";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string said;
  } cases[] = {
      {"no HOME", {}, no_home},
      {"relative HOME", {{"HOME", "home"}}, no_home},
      {"relative HOME and data folder", {{"HOME", "home"}, {"XDG_DATA_HOME", "data"}}, no_home},
      {"data folder is a file",
       {{"HOME", (root_ / "home").string()}, {"XDG_DATA_HOME", (root_ / "a-file").string()}},
       std::string(kUnusableFolderText) + " " + (root_ / "a-file").string() +
           "/com.corvantis.planner: "},
  };
  int n = 0;
  for (auto& c : cases) {
    c.env["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    Headless orvel(root_ / ("case" + std::to_string(n++)), c.env);
    orvel.send("{\"id\":1,\"cmd\":\"setup_status\"}\n");
    EXPECT_EQ(orvel.wait_exit(), 1) << c.what;
    EXPECT_EQ(orvel.out(), "") << c.what;
    EXPECT_EQ(orvel.err().rfind("error while running Orvel: " + c.said, 0), 0u)
        << c.what << ": " << orvel.err();
  }
}

TEST_F(Startup, RequestLineJustUnderTheLimitIsServedAndJustOverIsRefused) {
  const std::size_t limit = platform::RequestLimits{}.bytes;
  auto line_of = [](std::size_t n, int id) {
    std::string head =
        "{\"id\":" + std::to_string(id) + ",\"cmd\":\"setup_status\",\"args\":{\"pad\":\"";
    std::string line = head;
    line.resize(n - 3, 'x');
    return line + "\"}}\n";
  };
  Headless orvel(root_ / "big", env_);
  orvel.send(line_of(limit, 1));
  orvel.send(line_of(limit + 1, 2));
  orvel.send("{\"id\":3,\"cmd\":\"setup_status\"}\n");
  EXPECT_EQ(orvel.wait_exit(), 0) << orvel.err();
  EXPECT_EQ(orvel.out(),
            "{\"id\":1,\"ok\":{\"needs_admin\":true}}\n"
            "{\"id\":2,\"err\":\"invalid request: longer than 134217728 bytes\"}\n"
            "{\"id\":3,\"ok\":{\"needs_admin\":true}}\n");
}

// A program that ends keeps the project list's figures beside its database
// for the next start, here of a project made over three seconds before
// (figures of a project changed in the last two seconds are not kept: a
// change in the same second could not be told from it; marks are whole
// seconds, so "two seconds" may take up to three).
TEST_F(Startup, AnEndingProgramKeepsTheListsFiguresForTheNextStart) {
  Headless orvel(root_ / "kept", env_);
  orvel.send(
      R"({"id":1,"cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})"
      "\n"
      R"({"id":2,"cmd":"login","args":{"username":"admin","password":"secret-pass"}})"
      "\n"
      R"({"id":3,"cmd":"create_project","args":{"input":{"code":"V-kept","name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})"
      "\n");
  ASSERT_TRUE(orvel.replies(3)) << orvel.err();
  ASSERT_EQ(orvel.out().find("\"err\""), std::string::npos) << orvel.out();
  // Closed at once after the change: its figures are kept all the same.
  ASSERT_EQ(orvel.wait_exit(), 0) << orvel.err();
  const std::string kept = read_file(root_ / "data/com.corvantis.planner/corvantis.db.figures");
  auto u64_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8 && at + i < kept.size(); ++i)
      v |= std::uint64_t{static_cast<unsigned char>(kept[at + i])} << (8 * i);
    return v;
  };
  ASSERT_GE(kept.size(), 24u);
  // The magic, the mark (its length, then its text), then the entries.
  const std::uint64_t mark = u64_at(8);
  ASSERT_LT(mark, kept.size());
  EXPECT_EQ(u64_at(16 + mark), 1u) << "one project's figures";
  EXPECT_EQ(u64_at(24 + mark), 1u) << "project 1's";
}

}  // namespace
}  // namespace orvel
