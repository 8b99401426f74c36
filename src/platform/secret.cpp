#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "core/crypto.h"
#include "platform/folders.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

// The first byte of every protected value: the form written here.
constexpr char kFormat = '\x01';
constexpr std::string_view kBinding = "orvel protected secret";

// The additional data that binds a value to this computer and user.
std::string binding(const SecretScope& scope) {
  std::string ad(kBinding);
  ad.append(reinterpret_cast<const char*>(scope.machine.data()), scope.machine.size());
  for (int shift = 24; shift >= 0; shift -= 8) ad.push_back(static_cast<char>(scope.uid >> shift));
  return ad;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool read_all(int fd, unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = ::write(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// The key, when the file is a regular file of exactly 32 bytes that belongs
// to the user and nobody else can read; a key others could read protects nothing.
std::optional<crypto::Key32> read_key(const SecretScope& scope) {
  Fd fd(::open(scope.key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != scope.uid ||
      (st.st_mode & 077) != 0 || st.st_size != 32) {
    return std::nullopt;
  }
  crypto::Key32 key;
  if (!read_all(fd.get(), key.data(), key.size())) return std::nullopt;
  return key;
}

// Writes a fresh key to a private temporary file and links it into place,
// so the key file appears whole or not at all; when another process got
// there first, its key is used.
std::optional<crypto::Key32> create_key(const SecretScope& scope) {
  std::error_code ec;
  const fs::path dir = scope.key_file.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  std::string tmp = (dir / ".protect.key.XXXXXX").string();
  crypto::Key32 key;
  crypto::random_fill(key.data(), key.size());
  {
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    const bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), key.data(), 32) &&
                         ::fsync(fd.get()) == 0;
    if (!written) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
  }
  const int linked = ::link(tmp.c_str(), scope.key_file.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  crypto::wipe(key.data(), key.size());
  if (linked != 0 && link_errno != EEXIST) return std::nullopt;
  return read_key(scope);
}

}  // namespace

std::optional<fs::path> program_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config" / kAppIdentifier;
  return std::nullopt;
}

Result<SecretScope> current_secret_scope() {
  auto dir = program_config_dir();
  if (!dir) return fail("unknown path");
  auto machine = read_machine_id();
  if (!machine) return fail(std::move(machine).error());
  return SecretScope{*dir / kProtectKeyFile, *machine, static_cast<std::uint32_t>(::getuid())};
}

Result<std::string> protect_secret(const SecretScope& scope, std::string_view data) {
  std::optional<crypto::Key32> key = read_key(scope);
  if (!key) {
    struct stat st {};
    // An existing file that does not pass is never replaced: values
    // protected under it would be lost.
    if (::lstat(scope.key_file.c_str(), &st) == 0) return fail(kProtectFailed);
    key = create_key(scope);
  }
  if (!key) return fail(kProtectFailed);
  std::string out(1, kFormat);
  out += crypto::xaead_seal(*key, binding(scope), data);
  crypto::wipe(key->data(), key->size());
  return out;
}

Result<std::string> unprotect_secret(const SecretScope& scope, std::string_view data) {
  if (data.empty() || data[0] != kFormat) return fail(kUnprotectFailed);
  std::optional<crypto::Key32> key = read_key(scope);
  if (!key) return fail(kUnprotectFailed);
  std::optional<std::string> plain = crypto::xaead_open(*key, binding(scope), data.substr(1));
  crypto::wipe(key->data(), key->size());
  if (!plain) return fail(kUnprotectFailed);
  return std::move(*plain);
}

Result<std::string> protect_secret(std::string_view data) {
  auto scope = current_secret_scope();
  if (!scope) return fail(kProtectFailed);
  return protect_secret(*scope, data);
}

Result<std::string> unprotect_secret(std::string_view data) {
  auto scope = current_secret_scope();
  if (!scope) return fail(kUnprotectFailed);
  return unprotect_secret(*scope, data);
}

}  // namespace orvel::platform
