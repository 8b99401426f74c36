// Test helper: hostile peers on loopback as a guest on the office Wi-Fi
// would run them — many connections that send the start of a request and
// then stall, or trickle one byte now and then.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/wire/http_server.h"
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

// Waits, up to LIMIT, until the server of this process listening on PORT
// has taken in every connection made to it before this call and read all
// each peer sent (or closed the connection): its front has since had a
// whole tick with nothing to do. Two are counted, since the first may have
// begun before the peers' last bytes came. Fails, saying why, when none
// came in time or no server of this process listens on PORT.
inline ::testing::AssertionResult wait_taken_in(
    std::uint16_t port, std::chrono::steady_clock::duration limit = kEventDeadline) {
  const std::optional<std::uint64_t> from = net::idle_ticks_on(port);
  if (!from)
    return ::testing::AssertionFailure() << "no server of this process listens on port " << port;
  std::optional<std::uint64_t> now = from;
  if (wait_until([&] { return (now = net::idle_ticks_on(port)) && *now >= *from + 2; }, limit))
    return ::testing::AssertionSuccess();
  if (!now) return ::testing::AssertionFailure() << "the server on port " << port << " stopped";
  return ::testing::AssertionFailure()
         << "the server on port " << port << " was never idle for a whole tick in "
         << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s (idle ticks "
         << *from << " then " << *now << ")";
}

// Waits, up to LIMIT, until the server listening on PORT in another process
// has accepted every connection made to it before this call: a request its
// front refuses by itself (a method it does not know, answered in the
// service's words) is answered only once the connections ahead of it in the
// listening socket's queue, first in, first out, are accepted. Fails, saying
// why, when no answer comes.
inline ::testing::AssertionResult wait_accepted(
    std::uint16_t port, std::chrono::steady_clock::duration limit = kEventDeadline) {
  const int fd = connect_loopback(port);
  if (fd < 0) return ::testing::AssertionFailure() << "no connection to port " << port;
  static constexpr std::string_view kRefused = "BREW / HTTP/1.1\r\nHost: h\r\n\r\n";
  ::send(fd, kRefused.data(), kRefused.size(), MSG_NOSIGNAL);
  const std::string reply =
      read_until_closed(fd, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  ::close(fd);
  if (reply.starts_with("HTTP/1.1 4")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the server on port " << port << " did not refuse an unknown method; it answered \""
         << reply.substr(0, 100) << "\"";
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
