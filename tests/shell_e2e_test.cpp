// End-to-end tests of the program's shell: the headless line protocol, a
// failed set-up, the hand-over of a second start, and the window tests under
// Xvfb (their files are under window/, one per area).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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
// The window. ShellE2E.WindowUnderXvfb runs this test program again inside
// xvfb-run with only the ShellWindow tests selected.

TEST_F(ShellE2E, WindowUnderXvfb) {
  auto xvfb = find_on_path("xvfb-run");
  if (!xvfb) GTEST_SKIP() << "xvfb-run is not installed";
  auto env = env_;
  env["ORVEL_WINDOW_TEST"] = "1";
  env.erase("XDG_RUNTIME_DIR");
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  env["UBSAN_OPTIONS"] = std::string(ubsan ? ubsan : "print_stacktrace=1:halt_on_error=1") +
                         ":suppressions=" ORVEL_FIXTURES "/webkit_ubsan.supp";
  Child run({*xvfb, "-a", "-s", "-screen 0 2000x1200x24",
             fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ShellWindow.*"},
            env);
  ASSERT_TRUE(run.started());
  run.close_input();
  int code = run.wait();
  std::string out = run.rest_of_stdout();
  if (out.find("[  SKIPPED ]") != std::string::npos || out.find("[ RUN") == std::string::npos)
    GTEST_SKIP() << "no display could be started: " << out << run.all_stderr();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.InDisplay"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.TitleBarButtonsAndDrag"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.CleanStartPrintsNothing"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.PageComesBackAfterItsProcessIsKilled"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.EdgesResizeAndTheBarMaximises"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.EveryTabReachableAt1366x768"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.SelectListOpensAlignedRight"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.TanweenSitsOnItsLetter"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.DialogNeverHoldsUpOtherCommands"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.AStopSignalWithAChooserOpenEndsAtOnce"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.AStartWhileTheProgramClosesOpensItsWindowAfterIt"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.MainRoadThroughThePage"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ProjectFormsOfferTheLists"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.MenuWalk"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.DrawingIntoVillaModel"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ArabicTextsEverywhere"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.LayoutWalkAtDefaultSize"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.LayoutWalkAtFullHd"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.GanttFollowsRowsKeepsZoomAndDrawsLinks"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ForgottenPasswordScreen"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ExchangeFiles"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.SaveDialogOpensInTheExportFolder"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.RecordsWalk"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeMainDevice"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeLinkedComputer"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeSessionEndsOnMainDevice"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.LatinNamesReadInOrder"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ProjectOpensFromTheKeyboard"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.PhoneScreen"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.DrawingsAssistantAndUpdates"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.SiteTracking"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.TemplateScratchAndVillaScreens"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace orvel
