// One process at a time in a folder: an exclusive advisory lock on a file
// inside it, held for as long as the value lives (and dropped by the system
// when the process ends, however it ends).
//
// The single-instance socket lives under $XDG_RUNTIME_DIR, so two processes
// started with different run folders do not see each other there; the lock
// on the application-data folder keeps them from sharing one database.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace orvel::platform {

// The lock file's name inside the locked folder.
inline constexpr const char* kLockFileName = "orvel.lock";
// What a start is told when another process holds the folder (its path follows).
inline constexpr std::string_view kFolderInUseText =
    "أورفل يعمل بالفعل على مجلد البيانات هذا — أغلقه أولاً ثم أعد المحاولة";

class FolderLock {
 public:
  FolderLock() = default;  // holds nothing
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;

  // Takes the lock on DIR (which must exist) without waiting. Fails when
  // another process holds it, with kFolderInUseText and the folder.
  static Result<FolderLock> acquire(const std::filesystem::path& dir);

  bool held() const { return fd_ >= 0; }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvel::platform
