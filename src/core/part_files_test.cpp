#include "core/part_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/failure_text.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class PartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-chosen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    fs::create_directories(data_ / "net_tmp");
    fs::create_directories(root_ / "out");
    keep_part_notes_in(data_.string());
  }
  void TearDown() override {
    keep_part_notes_in("");
    fs::remove_all(root_);
  }
  fs::path root_, data_;
};

TEST_F(PartFiles, APartIsNotedUntilItGoesAndAKilledRunsPartsGoAtTheNextStart) {
  const fs::path target = root_ / "out" / "saved.cvproj";
  {
    auto part = PartFile::begin(target.string());
    ASSERT_TRUE(part) << part.error();
    std::ofstream(part->stem() + "work") << "half";
    std::ofstream(part->stem() + "work-journal") << "half";
    int notes = 0;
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
  std::ofstream(data_ / ".saving-999999-5") << (root_ / "out" / "saved").string();
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem + "abc"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "saved.cvproj"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-4"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-5"));
}

}  // namespace
}  // namespace orvel
