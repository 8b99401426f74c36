#include "core/target_guard.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/failure_text.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class TargetGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-chosen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    fs::create_directories(data_ / "net_tmp");
    fs::create_directories(root_ / "out");
    std::ofstream(data_ / "live.db") << "live";
    guard_program_data(data_.string(),
                       {(data_ / "live.db").string(), (data_ / "live.db-wal").string()},
                       {(data_ / "net_tmp").string()}, {config().string()});
  }
  // The program's config folder beside the data folder, not made yet.
  fs::path config() const { return root_ / "config" / "planner"; }
  void TearDown() override {
    guard_program_data("", {});
    fs::remove_all(root_);
  }
  std::string refusal(const fs::path& p) {
    Status s = check_chosen_target(p.string());
    return s ? "" : s.error();
  }
  fs::path root_, data_;
};

TEST_F(TargetGuard, TheProgramsDataIsRefusedHoweverItIsNamed) {
  fs::create_hard_link(data_ / "live.db", root_ / "out" / "hard.db");
  fs::create_directory_symlink(data_, root_ / "out" / "linked");
  const std::string live(kLiveDatabaseText), folder(kDataFolderText);
  const struct {
    fs::path target;
    std::string refusal;
  } cases[] = {
      {data_ / "live.db", live},
      {data_ / "live.db-wal", live},  // not there at the moment
      {root_ / "out" / "hard.db", live},
      {root_ / "out" / "linked" / "live.db", live},
      {root_ / "out" / ".." / "data" / "x.cvproj", folder},
      {data_ / "new" / "deeper" / "x.cvproj", folder},  // folders not made yet
      {root_ / "out" / "linked" / "x.cvproj", folder},
      // The office's transfer folder, where a saved file would be taken
      // for a leftover of a transfer at the next start.
      {data_ / "net_tmp" / "handed.cvproj", folder},
      {root_ / "out" / "x.cvproj", ""},
      {root_ / "out" / "new" / "x.cvproj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.target), c.refusal) << c.target;
  EXPECT_TRUE(refusal(std::string("x\0y", 3)).starts_with(kBadPathText));
}

// A command run for an office computer hands its file over through the
// transfer folder: there, and only there, that folder takes it.
TEST_F(TargetGuard, TheTransferFolderTakesOnlyTheFilesACommandHandsOver) {
  const fs::path handed = data_ / "net_tmp" / "handed.cvproj";
  {
    HandOverScope handing_over;
    EXPECT_EQ(refusal(handed), "");
    EXPECT_EQ(refusal(data_ / "x.cvproj"), std::string(kDataFolderText));
    EXPECT_EQ(refusal(data_ / "live.db"), std::string(kLiveDatabaseText));
  }
  EXPECT_EQ(refusal(handed), std::string(kDataFolderText));
}

// The transfer folder bound at another place is the same folder: its walk
// up leads to where it is bound, so it is known by its device and inode.
TEST_F(TargetGuard, TheTransferFolderBoundElsewhereIsStillTheDataFolders) {
  const fs::path bound = root_ / "out" / "bound";
  fs::create_directories(bound);
  if (::mount((data_ / "net_tmp").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no folder can be bound here (root only)";
  const std::string refused = refusal(bound / "saved.cvproj");
  std::string handed;
  {
    HandOverScope handing_over;
    handed = refusal(bound / "handed.cvproj");
  }
  ::umount2(bound.c_str(), MNT_DETACH);
  EXPECT_EQ(refused, std::string(kDataFolderText));
  EXPECT_EQ(handed, "");
}

TEST_F(TargetGuard, TheConfigFolderIsRefusedMadeOrNot) {
  const std::string folder(kDataFolderText);
  EXPECT_EQ(refusal(config() / "protect.key"), folder);
  EXPECT_EQ(refusal(config() / "new" / "x.cvproj"), folder);
  EXPECT_EQ(refusal(root_ / "config" / "planner-other" / "x"), "");
  // Nor does a file take the place of the folder, or of one on the way to
  // it that is not there either; one that is there is no file's place.
  EXPECT_EQ(refusal(config()), folder);
  EXPECT_EQ(refusal(root_ / "config"), folder);
  EXPECT_EQ(refusal(root_ / "config" / ""), folder);
  EXPECT_EQ(refusal(root_ / "out" / ".." / "config"), folder);
  EXPECT_EQ(refusal(root_), "");
  fs::create_directories(config());
  std::ofstream(config() / "protect.key") << "key";
  fs::create_directory_symlink(config(), root_ / "out" / "config-link");
  EXPECT_EQ(refusal(config() / "protect.key"), folder);
  EXPECT_EQ(refusal(root_ / "out" / "config-link" / "protect.key"), folder);
  EXPECT_EQ(refusal(root_ / "out" / "x"), "");
}

// What the place of a chosen file tells before anything is written: each
// refusal carries the system's words for the caller's sentence to lead.
TEST_F(TargetGuard, APlaceThatCannotTakeTheFileIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(::mkfifo((root_ / "out" / "pipe").c_str(), 0600), 0);
  fs::create_directories(root_ / "out" / "folder");
  std::ofstream(root_ / "out" / "plain") << "x";
  const std::string longest(255, 'a');
  // About as many Arabic letters as the file system takes in a name.
  std::string arabic;
  while (arabic.size() + 2 <= 255) arabic += "ب";
  const std::string missing = std::string(kMissingText) + ": No such file or directory";
  const std::string not_regular = std::string(kNotRegularText) + ": Not a regular file";
  const struct {
    fs::path target;
    std::string refusal;
  } cases[] = {
      {root_ / "out" / "pipe", not_regular},
      {"/dev/full", not_regular},
      {root_ / "out" / "folder", std::string(kIsFolderText) + ": Is a directory"},
      {root_ / "out" / "missing" / "deeper" / "x.db", missing},
      {root_ / "out" / "plain" / "x.db", std::string(kNotFolderText) + ": Not a directory"},
      {root_ / "out" / (longest + "a"), std::string(kNameTooLongText) + ": File name too long"},
      {"", std::string(kNoPathText)},
      {root_ / "out" / longest, ""},
      {root_ / "out" / arabic, ""},
      {root_ / "out" / "plain", ""},
      {data_ / "x.cvproj", std::string(kDataFolderText)},
  };
  for (const auto& c : cases) {
    Status s = check_chosen_place(c.target.string());
    EXPECT_EQ(s ? "" : s.error(), c.refusal) << c.target;
  }
}

}  // namespace
}  // namespace orvel
