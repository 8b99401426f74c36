/*
 * Tests the scripted answers twice over: from a list given directly to the constructor, and from
 * script files read by from_file. The first shows which answers open and save dialogs accept, the
 * second how a script is split into lines and which files are refused with which text. The files
 * are made in temporary places and removed at the end.
 */
#include "platform/scripted_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  std::string existing =
      ::testing::TempDir() + "/orvel-scripted-" + std::to_string(::getpid()) + ".cvproj";
  std::ofstream(existing) << "{}";
  // The missing path is spent by the open dialog that refuses it, so the first save dialog gets
  // the fourth answer.
  ScriptedDialogs d({existing, "-", "/nowhere/missing.cvproj", "/tmp/out.ohx", ""});
  FileDialogRequest open{false, "t", {"n", "cvproj"}, "", ""};
  FileDialogRequest save{true, "t", {"n", "ohx"}, "x", ""};
  EXPECT_EQ(d.file_dialog(open), existing);
  EXPECT_EQ(d.file_dialog(open), std::nullopt);    // "-" cancels
  EXPECT_EQ(d.file_dialog(open), std::nullopt);    // an open dialog needs an existing file
  EXPECT_EQ(d.file_dialog(save), "/tmp/out.ohx");  // a save dialog does not
  EXPECT_EQ(d.file_dialog(save), std::nullopt);    // empty line cancels
  EXPECT_EQ(d.file_dialog(save), std::nullopt);    // out of answers
  std::remove(existing.c_str());
}

TEST(ScriptedDialogs, ScriptIsASmallRegularFile) {
  auto dir = fresh_test_dir("script");
  const auto path = [&](const char* name) { return (dir / name).string(); };
  // Covers a line ending in "\r\n", both forms of cancel, and a last line without a newline, which
  // still counts as an answer.
  std::ofstream(path("answers")) << "/tmp/a.ohx\r\n-\n\n/tmp/b.ohx";
  auto read = ScriptedDialogs::from_file(path("answers"));
  ASSERT_TRUE(read) << read.error();
  FileDialogRequest save{true, "t", {"n", "ohx"}, "x", ""};
  EXPECT_EQ((*read)->file_dialog(save), "/tmp/a.ohx");
  EXPECT_EQ((*read)->file_dialog(save), std::nullopt);
  EXPECT_EQ((*read)->file_dialog(save), std::nullopt);
  EXPECT_EQ((*read)->file_dialog(save), "/tmp/b.ohx");

  const std::size_t limit = ScriptedDialogs::kMaxDialogScript;
  // With the newline this file has exactly 1,048,576 bytes and is accepted; the next has one byte
  // more and is refused.
  std::ofstream(path("at-limit")) << std::string(limit - 1, 'x') << '\n';
  std::ofstream(path("over-limit")) << std::string(limit, 'x') << '\n';
  // Nothing ever writes to this pipe, so a blocking open in from_file would hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(ScriptedDialogs::from_file(path("at-limit")));
  const std::string cannot = "cannot read the dialog script ";
  struct Case {
    const char* name;
    std::string error;
  } refused[] = {
      {"over-limit", cannot + path("over-limit") + ": larger than 1048576 bytes"},
      {"fifo", cannot + path("fifo") + ": not a regular file"},
      {".", cannot + path(".") + ": not a regular file"},
      {"missing", cannot + path("missing") + ": No such file or directory"},
  };
  for (const auto& c : refused) {
    auto r = ScriptedDialogs::from_file(path(c.name));
    // Stops the test here on an unexpected success, as there would be no error to compare below.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel::platform
