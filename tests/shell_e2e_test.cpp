// End-to-end tests of the program's shell: the headless line protocol, a
// failed set-up, the hand-over of a second start, and the window tests under
// Xvfb (their files are under window/, one per area).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "platform/test_dir.h"
#include "window/harness.h"

extern char** environ;

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using window_testing::find_on_path;

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("e2e");
    for (const char* d : {"home", "data", "config", "run", "work"})
      fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path app_dir() const { return root_ / "data/com.corvantis.planner"; }

  fs::path root_;
  std::map<std::string, std::string> env_;
};

TEST_F(ShellE2E, HeadlessAnswersRequestsAndEndsAtEndOfInput) {
  Child orvel({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(orvel.started());
  orvel.write("{\"id\":1,\"cmd\":\"no_such_command\",\"args\":{}}\n");
  auto line = orvel.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"id\":1,\"err\":\"Command no_such_command not found\"}");
  orvel.write("{\"id\":2}\n");
  line = orvel.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"id\":2,\"err\":\"invalid request: \\\"cmd\\\" must be a text\"}");
  orvel.close_input();
  EXPECT_EQ(orvel.wait(), 0);
  EXPECT_EQ(orvel.rest_of_stdout(), "");
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "corvantis.db"));
}

TEST_F(ShellE2E, FailedSetupShowsTheTextAndExitsNonZero) {
  fs::create_directories(app_dir() / "corvantis.db");  // a folder where the database should be
  Child orvel({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(orvel.started());
  orvel.close_input();
  EXPECT_NE(orvel.wait(), 0);
  EXPECT_EQ(orvel.rest_of_stdout(), "");
  std::string err = orvel.all_stderr();
  EXPECT_NE(err.find("ORVEL | أورفل: "), std::string::npos) << err;
  EXPECT_NE(err.find("unable to open database file"), std::string::npos) << err;
}

TEST_F(ShellE2E, SecondStartHandsItsProjectFileToTheRunningInstance) {
  Child first({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(first.started());
  // A reply means set-up is done and the instance is listening.
  first.write("{\"id\":1,\"cmd\":\"no_such_command\"}\n");
  ASSERT_TRUE(first.read_line());

  std::ofstream(root_ / "work/villa.cvproj") << "{}";
  // The path is relative to the second process's own folder.
  Child second({ORVEL_BINARY, "villa.cvproj"}, env_, (root_ / "work").string());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.rest_of_stdout(), "");

  auto event = first.read_line();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "{\"event\":\"open-file\",\"payload\":null}");

  // A second start without a project file sends nothing.
  Child third({ORVEL_BINARY}, env_, (root_ / "work").string());
  EXPECT_EQ(third.wait(), 0);
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.rest_of_stdout(), "");
}

// ---------------------------------------------------------------------------
// The window. WindowUnderXvfb/N runs this test program again inside xvfb-run
// with every kWindowShards-th ShellWindow test selected, from the N-th on:
// the shares run side by side, each on its own display, and each stays well
// inside a test's time limit. It skips only when no display could be
// started; a window test that skips, fails or never ends inside fails it,
// by name.
constexpr int kWindowShards = 12;

// The window tests that judge the window's pictures against the time of a
// click (a loading sign within its moment): a share of their own,
// WindowUnderXvfb/kWindowShards, that runs alone on the machine
// (cmake/TestCosts.cmake), so that no other test's load decides them.
const std::set<std::string, std::less<>> kAloneWindowTests = {
    "ShellWindow.ALargeTrackingTabIsNeverBlank",
    "ShellWindow.TheSchedulesTabShowsItsLoadingSign",
};

// Every window test of this program (all ShellWindow tests, whatever the
// filter of this run).
std::vector<std::string> window_tests() {
  std::vector<std::string> out;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    if (std::string_view(suite.name()) != "ShellWindow") continue;
    for (int j = 0; j < suite.total_test_count(); ++j)
      if (std::string name = suite.GetTestInfo(j)->name(); !name.starts_with("DISABLED_"))
        out.push_back("ShellWindow." + name);
  }
  return out;
}

// What the run's output OUT says against each of TESTS that did not pass:
// "<name> skipped: <why>", "<name> failed" or "<name> did not end".
std::vector<std::string> window_faults(std::string_view out,
                                       const std::vector<std::string>& tests) {
  std::vector<std::string> faults;
  for (const std::string& name : tests) {
    if (out.find("[       OK ] " + name + " (") != std::string_view::npos) continue;
    const std::size_t skipped = out.find("[  SKIPPED ] " + name + " (");
    if (skipped != std::string_view::npos) {
      // What the test said when it skipped stands between its start and the mark.
      const std::size_t run = out.rfind("[ RUN      ] " + name + "\n", skipped);
      std::string_view why;
      if (run != std::string_view::npos) {
        why = out.substr(run, skipped - run);
        why.remove_prefix(std::min(why.size(), why.find('\n') + 1));
      }
      faults.push_back(name + " skipped: " + std::string(why));
    } else if (out.find("[  FAILED  ] " + name + " (") != std::string_view::npos) {
      faults.push_back(name + " failed");
    } else {
      faults.push_back(name + " did not end");
    }
  }
  return faults;
}

TEST_F(ShellE2E, WindowRunFaultsNameEachTestThatDidNotPass) {
  const std::vector<std::string> tests = {"ShellWindow.A", "ShellWindow.B", "ShellWindow.C",
                                          "ShellWindow.D"};
  const std::string out =
      "[ RUN      ] ShellWindow.A\n[       OK ] ShellWindow.A (5 ms)\n"
      "[ RUN      ] ShellWindow.B\nwindow.cpp:9: Skipped\nno window manager\n\n"
      "[  SKIPPED ] ShellWindow.B (1 ms)\n"
      "[ RUN      ] ShellWindow.C\nwindow.cpp:12: Failure\n[  FAILED  ] ShellWindow.C (2 ms)\n"
      "[ RUN      ] ShellWindow.D\n";
  EXPECT_EQ(window_faults(out, tests),
            (std::vector<std::string>{
                "ShellWindow.B skipped: window.cpp:9: Skipped\nno window manager\n\n",
                "ShellWindow.C failed", "ShellWindow.D did not end"}));
  EXPECT_TRUE(window_faults(out, {"ShellWindow.A"}).empty());
}

// A window test captures what is printed on standard error while the
// program runs (StderrCapture), so a sanitizer's report made then would be
// lost with the capture when the process ends on it. Under the environment
// ENV gets here, each report goes to a file of its own under FOLDER as well.
void send_sanitizer_reports_to(std::map<std::string, std::string>& env, const fs::path& folder) {
  const std::string to = ":log_path=" + (folder / "sanitizer").string();
  env["ASAN_OPTIONS"] += to;
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  env["UBSAN_OPTIONS"] = std::string(ubsan ? ubsan : "print_stacktrace=1:halt_on_error=1") +
                         ":suppressions=" ORVEL_FIXTURES "/webkit_ubsan.supp" + to;
}

// The reports the sanitizers wrote under FOLDER (one file a process); a
// file with warnings alone (of a format the printf watch does not know,
// say) is none.
std::vector<std::string> sanitizer_reports(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.path().filename().string().starts_with("sanitizer.")) continue;
    const std::string text = window_testing::file_text(e.path());
    if (text.find("ERROR: ") != std::string::npos ||
        text.find("runtime error") != std::string::npos)
      out.push_back(e.path().filename().string() + ":\n" + text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What tests that ended abruptly while standard error was captured had
// printed by then: StderrCapture keeps it under FOLDER (ORVEL_CAPTURE_FOLDER
// in ENV) and removes it only when a test takes it back.
void keep_captures_in(std::map<std::string, std::string>& env, const fs::path& folder) {
  env["ORVEL_CAPTURE_FOLDER"] = folder.string();
}

std::vector<std::string> captures_left(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("captured-stderr."))
      out.push_back("printed before the process ended:\n" + window_testing::file_text(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

// Run by the test below: prints while standard error is captured, then ends
// as a failed check in a library would.
TEST(CaptureProbe, EndsAbruptlyWhileStderrIsCaptured) {
  if (!std::getenv("ORVEL_CAPTURE_PROBE")) GTEST_SKIP() << "run by the test below";
  window_testing::StderrCapture printed;
  std::fputs("the last words before the end\n", stderr);
  std::abort();
}

// Runs this program's probe TEST under ENV with its SWITCH on, and checks
// that it fails; what it printed on standard error goes to *ERR.
void run_failing_probe(std::map<std::string, std::string> env, const std::string& its_switch,
                       const std::string& test, std::string* err) {
  env[its_switch] = "1";
  Child run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test}, env);
  ASSERT_TRUE(run.started());
  run.close_input();
  EXPECT_NE(run.wait(), 0);
  *err = run.all_stderr();
}

TEST_F(ShellE2E, WhatATestPrintedBeforeItAbortedReachesTheShare) {
  auto env = env_;
  keep_captures_in(env, root_);
  std::string err;
  run_failing_probe(env, "ORVEL_CAPTURE_PROBE", "CaptureProbe.EndsAbruptlyWhileStderrIsCaptured",
                    &err);
  const std::vector<std::string> left = captures_left(root_);
  ASSERT_EQ(left.size(), 1u) << err;
  EXPECT_NE(left[0].find("the last words before the end"), std::string::npos) << left[0];
}

// Run inside a share's environment by the test below: reads a freed block
// while standard error is captured, as a window test captures it.
TEST(SanitizerProbe, ReadsAFreedBlockWhileStderrIsCaptured) {
  if (!std::getenv("ORVEL_SANITIZER_PROBE")) GTEST_SKIP() << "run by the test below";
  window_testing::StderrCapture printed;
  auto* freed = new volatile int(7);
  delete freed;
  EXPECT_EQ(*freed, 7);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ShellE2E, ASanitizerReportUnderCapturedStderrReachesTheShare) {
  auto env = env_;
  send_sanitizer_reports_to(env, root_);
  std::string err;
  run_failing_probe(env, "ORVEL_SANITIZER_PROBE",
                    "SanitizerProbe.ReadsAFreedBlockWhileStderrIsCaptured", &err);
  const std::vector<std::string> reports = sanitizer_reports(root_);
  ASSERT_EQ(reports.size(), 1u) << err;
  EXPECT_NE(reports[0].find("heap-use-after-free"), std::string::npos) << reports[0];
}
#endif

class WindowShare : public ShellE2E, public ::testing::WithParamInterface<int> {};

TEST_P(WindowShare, WindowUnderXvfb) {
  auto xvfb = find_on_path("xvfb-run");
  if (!xvfb) GTEST_SKIP() << "no display could be started: xvfb-run is not installed";
  const int share = GetParam();
  std::vector<std::string> tests;
  std::vector<std::string> shared;
  for (std::string& name : window_tests()) {
    if (!kAloneWindowTests.contains(name))
      shared.push_back(std::move(name));
    else if (share == kWindowShards)
      tests.push_back(std::move(name));
  }
  for (std::size_t i = std::size_t(share); i < shared.size(); i += kWindowShards)
    tests.push_back(shared[i]);
  if (tests.empty()) GTEST_SKIP() << "no window test falls to this share";
  std::string filter = "--gtest_filter=";
  for (const std::string& name : tests) filter += name + ":";
  auto env = env_;
  env["ORVEL_WINDOW_TEST"] = "1";
  env.erase("XDG_RUNTIME_DIR");
  send_sanitizer_reports_to(env, root_);
  keep_captures_in(env, root_);
  // Each share looks for a free display from its own number on, so that
  // shares starting together do not take the same one.
  Child run({*xvfb, "-a", "-n", std::to_string(110 + 20 * share), "-s", "-screen 0 2000x1200x24",
             fs::read_symlink("/proc/self/exe").string(), filter},
            env);
  ASSERT_TRUE(run.started());
  run.close_input();
  const int code = run.wait();
  const std::string out = run.rest_of_stdout();
  const std::string err = run.all_stderr();
  // xvfb-run says so when its server does not start, and runs nothing then.
  if (out.find("[==========] Running") == std::string::npos &&
      err.find("Xvfb failed to start") != std::string::npos)
    GTEST_SKIP() << "no display could be started: " << err;
  for (const std::string& fault : window_faults(out, tests)) ADD_FAILURE() << fault;
  for (const std::string& report : sanitizer_reports(root_)) ADD_FAILURE() << report;
  for (const std::string& printed : captures_left(root_)) ADD_FAILURE() << printed;
  EXPECT_EQ(code, 0) << out << err;
}

INSTANTIATE_TEST_SUITE_P(Shares, WindowShare, ::testing::Range(0, kWindowShards + 1));

}  // namespace
}  // namespace orvel
