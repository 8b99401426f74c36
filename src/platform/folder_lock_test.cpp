/*
 * Checks that a folder's lock has one holder at a time, both against a forked child, which reports
 * through its exit code, and against a second acquire in the same process.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

// Whether a separate process can take the lock on DIR.
bool other_process_can_lock(const std::filesystem::path& dir) {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stream buffers the child inherited from the test program.
  if (pid == 0) ::_exit(FolderLock::acquire(dir) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderLock, OneHolderAtATimeUntilItIsDropped) {
  auto dir = fresh_test_dir("lock");
  {
    auto held = FolderLock::acquire(dir);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->held());
    EXPECT_FALSE(other_process_can_lock(dir));
    // flock belongs to the opened file, not to the process, so a second open here is refused too.
    auto again = FolderLock::acquire(dir);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::string(kFolderInUseText) + ": " + dir.string());
    FolderLock moved = std::move(*held);  // the lock goes with the value
    EXPECT_FALSE(other_process_can_lock(dir));
  }
  // The block's end destroyed moved, the value that owned the lock by then.
  EXPECT_TRUE(other_process_can_lock(dir));
  EXPECT_FALSE(FolderLock::acquire(dir / "missing"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel::platform
