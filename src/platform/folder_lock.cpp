/*
 * Takes, moves and drops an exclusive flock on a file in the folder. The open descriptor is the
 * only state: closing it gives up the lock, and -1 marks a value that holds none.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvel::platform {

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kLockFileName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
  // The descriptor has an owner from here on, so the failure returns below close it.
  FolderLock lock(fd);
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // LOCK_NB reports a lock held elsewhere with this error instead of waiting.
    if (errno == EWOULDBLOCK) return fail(std::string(kFolderInUseText) + ": " + dir.string());
    return fail(file.string() + ": " + std::strerror(errno));
  }
  return lock;
}

}  // namespace orvel::platform
