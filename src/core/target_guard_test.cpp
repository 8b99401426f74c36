#include "core/target_guard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
                       {(data_ / "net_tmp").string()});
  }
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
      {data_ / "net_tmp" / "handed.cvproj", ""},  // the office's transfer folder
      {root_ / "out" / "x.cvproj", ""},
      {root_ / "out" / "new" / "x.cvproj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.target), c.refusal) << c.target;
  EXPECT_TRUE(refusal(std::string("x\0y", 3)).starts_with(kBadPathText));
}

}  // namespace
}  // namespace orvel
