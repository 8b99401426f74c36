// Test helper for the commands that read or write files: the commands
// fixture with a fake shell answering dialogs and a folder of its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/cmd/commands_testing.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "platform/test_dir.h"

namespace orvel::testing_support {

class FileCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    dir_ = platform::fresh_test_dir("file-commands");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file in the test's folder and answers its path.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }

  platform::FakeShell shell_;
  platform::FakeOpener opener_;
  AppHandle app_{shell_, opener_, {"orvel"}};
  std::filesystem::path dir_;
};

}  // namespace orvel::testing_support
