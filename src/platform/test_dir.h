// For tests: an empty folder of its own for the running test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace orvel::platform {

// <temp>/orvel-TAG-PID-TESTNAME, emptied and created afresh.
inline std::filesystem::path fresh_test_dir(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() /
             ("orvel-" + tag + "-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace orvel::platform
