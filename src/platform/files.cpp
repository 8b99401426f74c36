#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvel::platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens PATH for reading when it is a regular file. A FIFO is opened without
// waiting for a writer, then refused like a device.
std::expected<int, std::string> open_regular(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(system_text(errno));
  // The path may have changed between the two looks: the descriptor decides.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kNotRegularFile));
  }
  return fd;
}

Status write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return ok();
}

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t limit) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(FileReadError{false, std::move(opened).error()});
  Fd fd(*opened);
  struct stat st {};
  std::size_t hint = 0;
  if (::fstat(fd.fd, &st) == 0 && st.st_size > 0) {
    hint = static_cast<std::size_t>(st.st_size);
  }
  if (hint > limit) return std::unexpected(FileReadError{true, system_text(EFBIG)});
  // The size the file system reports is only a first guess: the file may
  // grow while it is read, and the cap still holds.
  std::string out;
  out.resize(hint + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > limit) break;
      out.resize(std::min(limit + 1, std::max<std::size_t>(out.size() * 2, 65536)));
    }
    ssize_t r = ::read(fd.fd, out.data() + have, out.size() - have);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadError{false, system_text(errno)});
    }
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
  }
  if (have > limit) return std::unexpected(FileReadError{true, system_text(EFBIG)});
  out.resize(have);
  return out;
}

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               const std::string& prefix) {
  std::string templ = (parent / (prefix + "XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return fail(system_text(errno));
  return std::filesystem::path(buf.data());
}

Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        mode_t mode) {
  auto opened = open_regular(from);
  if (!opened) return fail(std::move(opened).error());
  Fd in(*opened);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.fd < 0) return fail(system_text(errno));
  // In the kernel where the file systems allow it, through a buffer where not.
  Status st = ok();
  bool by_kernel = true;
  std::vector<char> buf;
  for (;;) {
    if (by_kernel) {
      ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        st = fail(system_text(errno));
        break;
      }
      by_kernel = false;
      buf.resize(1 << 20);
    }
    ssize_t r = ::read(in.fd, buf.data(), buf.size());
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
