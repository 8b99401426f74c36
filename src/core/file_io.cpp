#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace orvel {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

// Closes the descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<LimitedRead> read_file_limited(const std::string& path, std::size_t limit) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(system_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(system_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));

  std::string bytes;
  // The size the file reports is only a hint for the first allocation.
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  char buf[64 * 1024];
  for (;;) {
    std::size_t want = std::min(sizeof buf, limit + 1 - bytes.size());
    ssize_t n = ::read(f.fd, buf, want);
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

Status replace_file(const std::string& path, std::string_view bytes, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  // The new file sits in the same folder, so the rename cannot cross file systems.
  std::string temp;
  Fd f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (f.fd < 0 && errno != EEXIST) return fail(system_text(errno));
  }
  if (f.fd < 0) return fail(system_text(EEXIST));

  auto give_up = [&](int error) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    return fail(system_text(error));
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
  if (::close(f.fd) != 0) {
    int error = errno;
    f.fd = -1;
    ::unlink(temp.c_str());
    return fail(system_text(error));
  }
  f.fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(system_text(error));
  }
  return ok();
}

}  // namespace orvel
