#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/folders.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Owns a descriptor for the length of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    if (!wait_fd(fd, POLLOUT, kIoTimeoutMs)) return false;
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t n) {
  while (n > 0) {
    if (!wait_fd(fd, POLLIN, kIoTimeoutMs)) return false;
    ssize_t r = ::recv(fd, data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Whether the other end of FD has closed it.
bool peer_gone(int fd) {
  char c;
  const ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && (errno == ECONNRESET || errno == EPIPE));
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

enum class Connect { Handed, Closing, Found, NoInstance };

// Tries to hand the message to a running instance; without a message only
// looks whether one runs (it sees a connection closed unheard).
Result<Connect> try_hand_over(const sockaddr_un& addr, const std::string* message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(sys_error("socket"));
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return Connect::NoInstance;
    return fail(sys_error("connect"));
  }
  if (!same_user(fd.fd)) return fail("the running instance belongs to another user");
  if (!message) return Connect::Found;
  std::uint32_t n = static_cast<std::uint32_t>(message->size());
  char len[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char(n >> 24)};
  char ack = 0;
  if (!write_all(fd.fd, len, 4) || !write_all(fd.fd, message->data(), message->size()) ||
      !read_all(fd.fd, &ack, 1)) {
    // A connection closed unheard: the instance stopped listening as this
    // start came, at its very end; this start takes its place once it is
    // gone, as after its answer that it closes.
    if (peer_gone(fd.fd)) return Connect::Closing;
    return fail("the running instance did not answer");
  }
  if (ack != 'k' && ack != 'c') return fail("the running instance did not answer");
  return ack == 'k' ? Connect::Handed : Connect::Closing;
}

}  // namespace

std::string encode_second_start(const SecondStart& s) {
  std::string out = s.cwd;
  out.push_back('\0');
  for (const auto& a : s.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

Result<SecondStart> decode_second_start(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return fail("malformed hand-over message");
  SecondStart s;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    std::string part(bytes.substr(start, i - start));
    if (first)
      s.cwd = std::move(part);
    else
      s.args.push_back(std::move(part));
    first = false;
    start = i + 1;
  }
  return s;
}

Result<fs::path> instance_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir;
  if (runtime && runtime[0] == '/') {
    dir = runtime;
  } else {
    dir = temp_dir() / ("orvel-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sys_error("mkdir"));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(sys_error("stat"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
      return fail("unsafe folder for the instance socket: " + dir.string());
  }
  return dir / (std::string(kAppIdentifier) + ".sock");
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& socket_path,
                                                        const std::vector<std::string>& args,
                                                        const std::string& cwd, HandOver hand_over,
                                                        std::chrono::milliseconds closing_wait) {
  auto addr_r = socket_address(socket_path);
  if (!addr_r) return fail(std::move(addr_r).error());
  sockaddr_un addr = std::move(*addr_r);
  std::string message = encode_second_start({args, cwd});
  if (message.size() > kMaxMessage) return fail("command line too long");
  const auto closing_end = std::chrono::steady_clock::now() + closing_wait;
  // Two starts can race: the loser of bind() tries to hand over again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto c_r = try_hand_over(addr, hand_over == HandOver::Yes ? &message : nullptr);
    if (!c_r) return fail(std::move(c_r).error());
    Connect c = std::move(*c_r);
    if (c == Connect::Handed) return HandedOver{};
    if (c == Connect::Found) return AlreadyRunning{};
    if (c == Connect::Closing) {
      // The running instance is closing: this start takes its place once
      // it has ended (its socket gone), or says so when it takes too long.
      if (std::chrono::steady_clock::now() >= closing_end) return StillClosing{};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      attempt = -1;
      continue;
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail(sys_error("socket"));
    struct stat st {};
    // A socket left behind by a program that ended without cleaning up.
    if (::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      ::unlink(socket_path.c_str());
    mode_t old = ::umask(077);
    int b = ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0) {
      if (errno == EADDRINUSE) {
        ::usleep(20000);
        continue;
      }
      return fail(sys_error("bind"));
    }
    if (::listen(fd.fd, 8) != 0) return fail(sys_error("listen"));
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd.release(), socket_path));
  }
  return fail("could not reach the running instance");
}

SingleInstance::SingleInstance(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    char c = 'q';
    if (::write(wake_[1], &c, 1) < 0) { /* the thread also ends on close below */
    }
    thread_.join();
  }
  ::unlink(path_.c_str());
  ::close(fd_);
  for (int f : wake_)
    if (f >= 0) ::close(f);
}

void SingleInstance::listen(std::function<bool(SecondStart)> on_second) {
  on_second_ = std::move(on_second);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) continue;
    if (!same_user(conn.fd)) continue;  // another user's process is not heard
    unsigned char len[4];
    if (!read_all(conn.fd, reinterpret_cast<char*>(len), 4)) continue;
    std::size_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (std::size_t(len[3]) << 24);
    if (n > kMaxMessage) continue;
    std::string body(n, '\0');
    if (!read_all(conn.fd, body.data(), n)) continue;
    auto msg = decode_second_start(body);
    if (!msg) continue;
    // Answered once the program has taken the start (or found itself
    // closing), so that a start is never handed to a program that ends.
    const char ack = on_second_(std::move(*msg)) ? 'k' : 'c';
    write_all(conn.fd, &ack, 1);
  }
}

}  // namespace orvel::platform
