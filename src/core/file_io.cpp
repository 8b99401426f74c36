#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/failure_text.h"

namespace orvel {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

// A failed write in the program's words for a full disk or a read-only
// medium, the system's text kept after them.
std::string write_text(int error) { return failure_text(errno_kind(error), system_text(error)); }

// Closes the descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ReadOnlyFile> open_regular_file(const std::string& path) {
  ORVEL_TRY(check_path_text(path));
  // A look at the path first: opening a socket fails with an unhelpful text.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(system_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  // Non-blocking, so that a FIFO put in the file's place meanwhile is opened
  // without waiting for a writer; the descriptor then decides.
  ReadOnlyFile f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd() < 0) return fail(system_text(errno));
  if (::fstat(f.fd(), &st) != 0) return fail(system_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  return f;
}

Status refuse_non_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ok();
  if (S_ISDIR(st.st_mode)) return fail(write_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_failure_text());
  return ok();
}

Result<LimitedRead> read_file_limited(const std::string& path, std::size_t limit) {
  ORVEL_ASSIGN(ReadOnlyFile f, open_regular_file(path));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fail(system_text(errno));
  // The size the file reports refuses a file plainly too large at once, and
  // is otherwise only a hint for the first allocation.
  const auto reported = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (reported > limit) return LimitedRead{FileTooLarge{limit}};

  std::string bytes;
  bytes.reserve(reported + 1);
  char buf[64 * 1024];
  for (;;) {
    std::size_t want = std::min(sizeof buf, limit + 1 - bytes.size());
    ssize_t n = ::read(f.fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > limit) return LimitedRead{FileTooLarge{limit}};
  }
  return LimitedRead{std::move(bytes)};
}

namespace {

// Writes BYTES into the new file TEMP open at F, syncs it and renames it
// over PATH; TEMP is removed on any failure.
Status fill_and_rename(Fd& f, const std::string& temp, const std::string& path,
                       std::string_view bytes) {
  auto give_up = [&](int error) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    return fail(write_text(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return give_up(errno);
  const int fd = std::exchange(f.fd, -1);
  if (::close(fd) != 0) return give_up(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  return ok();
}

int create_new(const std::string& path, unsigned mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(mode));
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes, unsigned mode) {
  // Only a missing file or a regular one is replaced: a folder, a FIFO or a
  // socket in its place stays, and the write is refused before it starts.
  ORVEL_TRY(check_path_text(path));
  ORVEL_TRY(refuse_non_regular(path));
  static std::atomic<unsigned> counter{0};
  // The new file sits in the same folder, so the rename cannot cross file systems.
  std::string temp;
  Fd f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    f.fd = create_new(temp, mode);
    if (f.fd < 0 && errno != EEXIST) return fail(write_text(errno));
  }
  if (f.fd < 0) return fail(write_text(EEXIST));
  return fill_and_rename(f, temp, path, bytes);
}

Status replace_file_through(const std::string& temp, const std::string& path,
                            std::string_view bytes, unsigned mode) {
  Fd f;
  f.fd = create_new(temp, mode);
  if (f.fd < 0) return fail(write_text(errno));
  return fill_and_rename(f, temp, path, bytes);
}

}  // namespace orvel
