/*
 * Checks which save targets are refused as the program's own data, and how half-written files are
 * cleaned up. The fixture builds a temporary root with a data folder and an output folder,
 * registers the data folder with guard_program_data, and clears that registration when the test
 * ends. The first test runs paths through refusal; the second drops a PartFile normally, then lays
 * out the leftovers of a killed run by hand and sweeps them.
 */
#include "core/chosen_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/failure_text.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class ChosenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-chosen-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl, and root_ may be
    // set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    fs::create_directories(data_ / "net_tmp");
    fs::create_directories(root_ / "out");
    std::ofstream(data_ / "live.db") << "live";
    guard_program_data(data_.string(),
                       {(data_ / "live.db").string(), (data_ / "live.db-wal").string()},
                       {(data_ / "net_tmp").string()});
  }
  void TearDown() override {
    // The registration is held outside the fixture, so it is cleared here lest it carry over to
    // the next test.
    guard_program_data("", {});
    fs::remove_all(root_);
  }
  std::string refusal(const fs::path& p) {
    Status s = check_chosen_target(p.string());
    return s ? "" : s.error();
  }
  fs::path root_, data_;
};

TEST_F(ChosenFiles, TheProgramsDataIsRefusedHoweverItIsNamed) {
  // A hard link shares no part of its path with live.db, so comparing names alone would let it
  // through.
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
      {data_ / "net_tmp" / "handed.cvproj", ""},  // the office's transfer folder
      {root_ / "out" / "x.cvproj", ""},
      {root_ / "out" / "new" / "x.cvproj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.target), c.refusal) << c.target;
  // The explicit length 3 keeps the zero byte and the y after it; a plain literal would end at
  // "x".
  EXPECT_TRUE(refusal(std::string("x\0y", 3)).starts_with(kBadPathText));
}

TEST_F(ChosenFiles, APartIsNotedUntilItGoesAndAKilledRunsPartsGoAtTheNextStart) {
  const fs::path target = root_ / "out" / "saved.cvproj";
  {
    auto part = PartFile::begin(target.string());
    ASSERT_TRUE(part) << part.error();
    std::ofstream(part->stem() + "work") << "half";
    std::ofstream(part->stem() + "work-journal") << "half";
    int notes = 0;
    // Two work files were written above, yet one note is expected: a note stands for the stem, not
    // for each file.
    for (const auto& e : fs::directory_iterator(data_))
      notes += e.path().filename().string().starts_with(".saving-") ? 1 : 0;
    EXPECT_EQ(notes, 1);
  }
  // Dropped: its files and its note are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()), 0);
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".saving-")) << e.path();

  // A run that ended without dropping its part: a note cut short is only
  // removed; a whole one takes its part's files with it, and nothing else.
  const std::string stem = (root_ / "out" / ".saved.cvproj.part-999999-4-").string();
  std::ofstream(stem + "abc") << "left";
  std::ofstream(root_ / "out" / "saved.cvproj") << "kept";
  std::ofstream(data_ / ".saving-999999-4") << stem << "\n";
  // Without the closing newline this note counts as cut short. Its text is also a prefix of
  // saved.cvproj, so a sweep that took it for a whole stem would delete the file that must stay.
  std::ofstream(data_ / ".saving-999999-5") << (root_ / "out" / "saved").string();
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem + "abc"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "saved.cvproj"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-4"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-5"));
}

}  // namespace
}  // namespace orvel
