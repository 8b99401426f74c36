// For tests: an empty folder of its own for the running test, and a Unix
// socket bound in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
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

// A Unix socket bound at `path`, as a server leaves one; its descriptor, or
// -1. The caller closes it.
inline int bound_unix_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace orvel::platform
