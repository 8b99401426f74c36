/*
 * Checks the text rules behind the file dialogs and the scripted source of dialog answers. Names
 * are cleaned and cut to length, a filter's semicolon list becomes glob patterns, and a path
 * without an extension gains the filter's first one. The last test takes its answers one by one
 * from a fixed list and needs a real file on disk, because the answer to an open request must
 * exist.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvel::platform {
namespace {

// Each forbidden character gives its own space and runs are not merged: nine in a row become nine
// spaces.
TEST(InitialName, ForbiddenCharactersBecomeSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a/b:c", "a b c"},
      {"\\/:*?\"<>|", "         "},
      {"تقرير المالك - 2025.xlsx", "تقرير المالك - 2025.xlsx"},
      {"P-01 فيلا|أ", "P-01 فيلا أ"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_initial_name(c.in), c.out) << c.in;
}

TEST(InitialName, KeepsAtMost4000Utf16Units) {
  EXPECT_EQ(clean_initial_name(std::string(4100, 'a')), std::string(4000, 'a'));
  // Arabic letters are one unit each.
  std::string arabic;
  for (int i = 0; i < 4001; ++i) arabic += "ب";
  // size() counts bytes, and this letter takes two in UTF-8, so 4000 kept units are 8000 bytes.
  EXPECT_EQ(clean_initial_name(arabic).size(), 4000u * 2);
  // A character outside the basic plane takes two units and is never split.
  std::string name = std::string(3999, 'a') + "\U0001F600";
  // 3999 units plus two would make 4001, so the whole character goes and the name ends one unit
  // below the cap.
  EXPECT_EQ(clean_initial_name(name), std::string(3999, 'a'));
}

TEST(Filters, PatternsAndDefaultExtension) {
  FileFilter several{"جدول", "xer;*.xml;*.xlsx"};
  EXPECT_EQ(filter_patterns(several), (std::vector<std::string>{"*.xer", "*.xml", "*.xlsx"}));
  FileFilter one{"نسخة", "db"};
  EXPECT_EQ(filter_patterns(one), (std::vector<std::string>{"*.db"}));
  EXPECT_EQ(with_default_extension(one, "/tmp/backup"), "/tmp/backup.db");
  EXPECT_EQ(with_default_extension(one, "/tmp/backup.sqlite"), "/tmp/backup.sqlite");
  // The dot in the folder name x.v1 is not taken for an extension.
  EXPECT_EQ(with_default_extension(several, "/tmp/x.v1/plan"), "/tmp/x.v1/plan.xer");
}

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  std::string existing =
      ::testing::TempDir() + "/orvel-scripted-" + std::to_string(::getpid()) + ".cvproj";
  std::ofstream(existing) << "{}";
  ScriptedDialogs d({existing, "-", "/nowhere/missing.cvproj", "/tmp/out.ohx", ""});
  FileDialogRequest open{false, "t", {"n", "cvproj"}, ""};
  FileDialogRequest save{true, "t", {"n", "ohx"}, "x"};
  EXPECT_EQ(d.file_dialog(open), existing);
  EXPECT_EQ(d.file_dialog(open), std::nullopt);    // "-" cancels
  EXPECT_EQ(d.file_dialog(open), std::nullopt);    // an open dialog needs an existing file
  EXPECT_EQ(d.file_dialog(save), "/tmp/out.ohx");  // a save dialog does not
  EXPECT_EQ(d.file_dialog(save), std::nullopt);    // empty line cancels
  EXPECT_EQ(d.file_dialog(save), std::nullopt);    // out of answers
  std::remove(existing.c_str());
}

}  // namespace
}  // namespace orvel::platform
