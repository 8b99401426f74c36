/*
 * Runs the folder lookups and folder creation against a temporary HOME, so that the user's own
 * folders stay untouched. The fixture saves three environment variables, points HOME into a fresh
 * test folder and clears the XDG ones; each test then sets only what it needs. Changes to the
 * environment affect the whole process, which is why TearDown puts the saved values back.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/failure_text.h"
#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with the XDG variables cleared, restored afterwards.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_dir("folders");
    fs::create_directories(root_ / "home");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(v);
      // The value is copied because the pointer from getenv may not survive the setenv calls
      // below. An unset variable is stored as nullopt, which keeps it apart from an empty one.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    // A variable that was unset before is removed again, not set to empty text.
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    fs::remove_all(root_);
  }
  fs::path home() const { return root_ / "home"; }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FoldersTest, AppDataFollowsXdgDataHomeElseHome) {
  EXPECT_EQ(*app_data_dir(), home() / ".local/share/com.corvantis.planner");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(*app_data_dir(), root_ / "data/com.corvantis.planner");
  // A relative XDG value is ignored, as the XDG rules say.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(*app_data_dir(), home() / ".local/share/com.corvantis.planner");
}

TEST_F(FoldersTest, UnknownPathWithoutHome) {
  ::unsetenv("HOME");
  // SetUp cleared XDG_DATA_HOME, so with HOME gone no absolute folder is left to build on.
  ASSERT_FALSE(app_data_dir());
  const std::string unknown = std::string(kUnknownFolderText) + ": unknown path";
  EXPECT_EQ(app_data_dir().error(), unknown);
  EXPECT_EQ(documents_dir().error(), unknown);
}

TEST_F(FoldersTest, DocumentsFromUserDirsElseDefault) {
  EXPECT_EQ(*documents_dir(), home() / "Documents");
  fs::create_directories(home() / ".config");
  // The unnamed stream closes at the end of the statement, so the text is on disk before
  // documents_dir reads it. The comment and the desktop entry come first to show that the lookup
  // skips them.
  std::ofstream(home() / ".config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/مستندات\"\n";
  EXPECT_EQ(*documents_dir(), home() / "مستندات");
}

TEST_F(FoldersTest, CreatePrivateDirMakesParentsAndTightensMode) {
  fs::path dir = root_ / "a/b/com.corvantis.planner";
  ASSERT_TRUE(create_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(create_private_dir(dir));  // an existing folder is no error
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FoldersTest, CreatePrivateDirFailsWhereAFileStands) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(create_private_dir(root_ / "file"));
  // A plain file cannot be a parent folder, so creating the missing part fails as well.
  EXPECT_FALSE(create_private_dir(root_ / "file/sub"));
}

// The older folder is renamed in just one of the four cases: when it exists and nothing, not even
// a file, stands at the new name.
TEST_F(FoldersTest, ExportDirMovesTheOlderFolderOnlyWhenAlone) {
  struct Case {
    const char* name;
    bool old_dir, new_dir, new_file;
    bool expect_moved;
  } cases[] = {
      {"only old", true, false, false, true},
      {"both", true, true, false, false},
      {"file at new name", true, false, true, false},
      {"neither", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path docs = root_ / "docs";
    // The cases share one path, so what the previous case left behind must go first.
    fs::remove_all(docs);
    fs::create_directories(docs);
    // The comma expression makes the folder before the stream opens a.db inside it.
    if (c.old_dir)
      std::ofstream((fs::create_directories(docs / "Corvantis"), docs / "Corvantis/a.db")) << "1";
    if (c.new_dir) fs::create_directories(docs / "Orvel");
    if (c.new_file) std::ofstream(docs / "Orvel") << "file";
    EXPECT_EQ(export_dir(docs), docs / "Orvel");
    // a.db serves as the marker: finding it under the new name shows that the contents came along
    // with the rename.
    EXPECT_EQ(fs::exists(docs / "Orvel/a.db"), c.expect_moved);
    // The older name remains only where it existed and was not moved, as in "both"; in "neither"
    // it must not appear.
    EXPECT_EQ(fs::exists(docs / "Corvantis"), c.old_dir && !c.expect_moved);
  }
}

}  // namespace
}  // namespace orvel::platform
