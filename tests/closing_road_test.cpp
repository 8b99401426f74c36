// The program's end as a user meets it, through `orvel --headless`: a
// command that arrives while the program closes is told so, in the program's
// words, and signs nobody out; a signal the program was started to ignore
// (as nohup starts it) does not end it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/dispatch/gates.h"
#include "child_process.h"
#include "core/json/write.h"
#include "core/lock.h"
#include "core/wait_testing.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessSession;
using testing_support::Child;

using testing::kAdmin;

std::map<std::string, std::string> env_of(const fs::path& root) {
  std::map<std::string, std::string> env;
  for (const std::string& e : testing::headless_env(root)) {
    const std::size_t eq = e.find('=');
    env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  env["TZ"] = "Asia/Kuwait";
  return env;
}

std::string info_args(int n) {
  return R"({"projectId":1,"name":"فيلا )" + std::to_string(n) +
         R"(","client":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,)"
         R"("plot_no":null}})";
}

TEST(Closing, ACommandArrivingWhileTheProgramClosesIsToldSo) {
  const fs::path root = platform::fresh_test_dir("closing-replies");
  testing::prepare_database(root);
  const fs::path db = testing::headless_db_path(root);
  HeadlessSession program(root);
  ASSERT_EQ(program.error_of("create_admin", kAdmin), "ok");
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
  ASSERT_EQ(program.error_of("set_project_info", info_args(0)), "ok");

  // Another program reads the database: the closing merge of the log waits
  // its busy time for it, and commands keep coming meanwhile.
  Child reader({"/usr/bin/python3", "-c",
                "import sqlite3,sys\n"
                "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                "c.execute('BEGIN'); c.execute('SELECT count(*) FROM projects').fetchall()\n"
                "print('held',flush=True); sys.stdin.read()",
                db.string()},
               {});
  ASSERT_EQ(reader.read_line(20s).value_or(""), "held");
  // Acknowledged before the signal: kept.
  ASSERT_EQ(program.error_of("set_project_info", info_args(7)), "ok");
  program.signal(SIGTERM);
  // Commands keep coming, one always queued behind the one being answered
  // (so the program meets a waiting command whenever its closing begins,
  // however slowly this side runs), until five are told or the program has
  // ended: those answered before the program heard the signal are kept;
  // once one is told that the program is closing (its closing merge waits
  // for the reader, for the database's busy time), every later one is told
  // so too.
  // The program ends with one command queued: a write after that fails.
  struct PipeIgnored {
    sighandler_t was = ::signal(SIGPIPE, SIG_IGN);
    ~PipeIgnored() { ::signal(SIGPIPE, was); }
  } pipe_ignored;
  std::map<std::string, std::string> names;  // by id
  int sent = 0;
  const auto queue_one = [&] {
    ++sent;
    if (auto id = program.offer("set_project_info", info_args(100 + sent)))
      names[*id] = "فيلا " + std::to_string(100 + sent);
  };
  queue_one();
  std::string kept = "فيلا 7";
  int told = 0;
  const auto end = std::chrono::steady_clock::now() + testing_support::kEventDeadline;
  while (told < 5 && std::chrono::steady_clock::now() < end) {
    queue_one();
    std::optional<json::Value> line;
    while ((line = program.next_line()) && !line->find("id")) {
    }
    if (!line) break;  // the program has ended
    const json::Value* id = line->find("id");
    ASSERT_TRUE(id->is_string() && names.contains(id->as_string())) << json::write(*line);
    if (told == 0 && line->find("ok")) {
      kept = names[id->as_string()];
      continue;
    }
    const json::Value* err = line->find("err");
    ASSERT_TRUE(err && err->is_string()) << json::write(*line);
    EXPECT_NE(err->as_string(), kPoisonedLock);
    EXPECT_NE(err->as_string(), kSignInFirst);
    EXPECT_EQ(err->as_string(), kClosingText);
    ++told;
  }
  EXPECT_GT(told, 0) << "the program never said it was closing";
  EXPECT_EQ(program.wait_exit(), 0);
  reader.close_input();
  reader.wait();
  EXPECT_EQ(testing::sqlite3_value(db, "SELECT name FROM projects WHERE id=1"), kept);
  fs::remove_all(root);
}

// Whether the process PID ignores the signal SIG (its SigIgn mask).
bool ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigIgn:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  ADD_FAILURE() << "no SigIgn in /proc/" << pid << "/status";
  return false;
}

TEST(Closing, ASignalIgnoredAtStartStaysIgnored) {
  const fs::path root = platform::fresh_test_dir("closing-nohup");
  testing::prepare_database(root);
  Child program({"nohup", ORVEL_BINARY, "--headless"}, env_of(root));
  ASSERT_TRUE(program.started());
  program.write(R"({"id":1,"cmd":"setup_status"})"
                "\n");
  ASSERT_TRUE(program.read_line(60s));
  // Its watch of stop signals is set before it answers: SIGHUP is still
  // ignored, so the one sent now is dropped as it is sent.
  EXPECT_TRUE(ignores(program.pid(), SIGHUP));
  EXPECT_FALSE(ignores(program.pid(), SIGTERM));
  ::kill(program.pid(), SIGHUP);
  program.write(R"({"id":2,"cmd":"setup_status"})"
                "\n");
  EXPECT_TRUE(program.read_line(60s));
  EXPECT_FALSE(program.ended()) << "a SIGHUP ignored at start ended the program";
  // The signals it was not told to ignore still end it as they should.
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
