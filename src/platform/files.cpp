/*
 * Reads, creates and copies files through system calls and hands failures back as text. Reading
 * relies on read_file_limited; copying opens the source with open_regular_file, creates the target
 * itself and then moves the bytes, inside the kernel or through a buffer. Errors from writing or
 * creating go through write_text, while read errors in the copy keep the plain system text.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/failure_text.h"
#include "core/file_io.h"

namespace orvel::platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// A failed write or a folder that cannot be made: the program's sentence
// for a full disk or a read-only medium first, the system's text after it.
std::string write_text(int err) { return system_failure_text(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  // A negative value means there is nothing to close, so the result of a failed open can be
  // wrapped before it is checked.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Two copies would close the same number twice, and by then it could belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One write may take fewer bytes than asked, so the loop moves past what went out and offers the
// rest; an interrupted call is simply repeated.
Status write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(write_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return ok();
}

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t limit) {
  auto read = read_file_limited(path.string(), limit);
  if (!read) return std::unexpected(FileReadError{false, std::move(read).error()});
  // A file over the cap comes back as a successful read holding FileTooLarge, so it needs its own
  // check after the error case.
  if (std::holds_alternative<FileTooLarge>(*read))
    return std::unexpected(FileReadError{true, system_text(EFBIG)});
  return std::move(std::get<std::string>(*read));
}

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               const std::string& prefix) {
  std::string templ = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen characters over the six X in place, so it needs a writable buffer
  // ending in a zero byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return fail(write_text(errno));
  return std::filesystem::path(buf.data());
}

Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        mode_t mode) {
  ORVEL_ASSIGN(ReadOnlyFile in, open_regular_file(from.string()));
  // O_EXCL makes an existing target fail here, so the unlink at the end is not reached for a file
  // that was already there.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.fd < 0) return fail(write_text(errno));
  // In the kernel where the file systems allow it, through a buffer where not.
  Status st = ok();
  bool by_kernel = true;
  std::vector<char> buf;
  for (;;) {
    if (by_kernel) {
      // Null offsets let the kernel advance the positions of both descriptors, so the buffered
      // path can take over exactly where this one stopped.
      ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // These four errors switch to the buffer for good; others, such as a full disk, end the
      // copy.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        st = fail(write_text(errno));
        break;
      }
      by_kernel = false;
      buf.resize(1 << 20);
    }
    ssize_t r = ::read(in.fd(), buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      st = fail(system_text(errno));
      break;
    }
    if (r == 0) break;
    st = write_all(out.fd, buf.data(), static_cast<std::size_t>(r));
    if (!st) break;
  }
  if (!st) ::unlink(to.c_str());
  return st;
}

}  // namespace orvel::platform
