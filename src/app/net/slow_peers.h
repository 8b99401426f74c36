// Test helper: hostile peers on loopback as a guest on the office Wi-Fi
// would run them — many connections that send the start of a request and
// then stall, or trickle one byte now and then.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/wait_testing.h"

namespace orvel::testing_support {

// Raises this process's open-file limit towards WANT, within the hard limit.
inline void raise_open_files(rlim_t want) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= want) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

// A connection to 127.0.0.1:PORT, or -1; with FROM, from that address of
// the loopback network (127.0.0.2 ... stand for other hosts).
inline int connect_loopback(std::uint16_t port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed FD (or reset it) within TIMEOUT.
inline bool closed_by_server(int fd, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// What the server sends on FD until it closes it or TIMEOUT passes.
inline std::string read_until_closed(int fd, std::chrono::milliseconds timeout) {
  std::string reply;
  char buf[4096];
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return reply;
}

// Whether the server listening on PORT (in this process or another) has
// taken in every connection made to it and read all each peer sent: its
// listening socket's accept queue is empty and no connected socket on its
// side holds unread bytes, as the kernel's socket tables show them. Sockets
// the server closed are no longer connected, so peers it refused or dropped
// never hold this up. False when nothing listens on PORT.
inline bool taken_in(std::uint16_t port) {
  constexpr std::string_view kListen = "0A", kConnected = "01";
  // A field's hexadecimal value after its last ':' ("0100007F:1F90" is a
  // port, "00000000:00000002" a transmit and a receive queue).
  auto after_colon = [](std::string_view field) {
    unsigned long value = 0;
    const std::string_view digits = field.substr(field.rfind(':') + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : ~0ul;
  };
  bool listening = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "sl: local_address rem_address st tx_queue:rx_queue ..."
      std::string_view rest = line;
      std::string_view fields[5];
      for (std::string_view& field : fields) {
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
        field = rest.substr(0, rest.find(' '));
        rest.remove_prefix(field.size());
      }
      const std::string_view local = fields[1], state = fields[3], queues = fields[4];
      if (local.empty() || after_colon(local) != port) continue;
      if (state != kListen && state != kConnected) continue;
      // For a listening socket the receive queue is its accept backlog.
      if (after_colon(queues) != 0) return false;
      listening = listening || state == kListen;
    }
  }
  return listening;
}

// Waits, up to LIMIT, until taken_in(PORT); whether it came.
inline bool wait_taken_in(std::uint16_t port,
                          std::chrono::steady_clock::duration limit = kEventDeadline) {
  return wait_until([port] { return taken_in(port); }, limit);
}

class SlowPeers {
 public:
  // COUNT connections to PORT, each sending OPENING and then nothing; with
  // OWN_ADDRESSES each from its own address, 127.0.1.1 onwards.
  SlowPeers(std::uint16_t port, int count, std::string_view opening, bool own_addresses = false) {
    for (int i = 0; i < count; ++i) {
      const std::string from =
          "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
      int fd = connect_loopback(port, own_addresses ? from.c_str() : nullptr);
      if (fd < 0) continue;
      ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
  }
  ~SlowPeers() { close_all(); }
  SlowPeers(const SlowPeers&) = delete;
  SlowPeers& operator=(const SlowPeers&) = delete;

  std::size_t size() const { return fds_.size(); }
  // One more byte on every connection still open.
  void trickle(char byte = 'x') {
    for (int fd : fds_) ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  void close_all() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

}  // namespace orvel::testing_support
