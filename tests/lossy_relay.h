// For end-to-end tests of the office network: a relay in the network path
// between a linked computer and its main device that can lose replies. It
// passes every connection's bytes on both ways; armed, it passes the next
// matching request on whole and, once the main device has answered it (and
// closed the connection, as every reply of the office server does), closes
// the linked computer's connection without a byte of that reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/net/http_server.h"

namespace orvel::testing_support {

class LossyRelay {
 public:
  explicit LossyRelay(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~LossyRelay() {
    stopping_ = true;
    if (accepting_.joinable()) accepting_.join();
    std::vector<std::thread> links;
    {
      std::lock_guard g(mutex_);
      links.swap(links_);
    }
    for (std::thread& t : links) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  bool running() const { return listener_ >= 0; }
  // The address a computer types to reach the main device through it.
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // The replies to the next COUNT requests to PATH whose declared body holds
  // at least MIN_BODY bytes are lost.
  void lose_next(std::string path, std::uint64_t min_body, int count = 1) {
    std::lock_guard g(mutex_);
    lose_path_ = std::move(path);
    lose_min_body_ = min_body;
    to_lose_ = count;
  }
  // Replies lost so far, and requests passed on (their replies lost or not).
  int lost() const { return lost_; }
  int passed() const { return passed_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    return addr;
  }

  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard g(mutex_);
      links_.emplace_back([this, fd] { relay(fd); });
    }
  }

  // Whether the request whose head is HEAD is one whose reply goes missing.
  bool loses(std::string_view head) {
    const std::size_t space = head.find(' ');
    const std::size_t end = head.find_first_of(" ?", space + 1);
    if (space == std::string_view::npos || end == std::string_view::npos) return false;
    const std::string_view path = head.substr(space + 1, end - space - 1);
    std::uint64_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos ||
          !net::ascii_iequals(line.substr(0, colon), "Content-Length"))
        continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      std::from_chars(value.data(), value.data() + value.size(), length);
    }
    std::lock_guard g(mutex_);
    if (to_lose_ <= 0 || path != lose_path_ || length < lose_min_body_) return false;
    --to_lose_;
    return true;
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One connection: the request's head decides whether its reply is lost;
  // then bytes go both ways until the main device closes its side.
  void relay(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(upstream_);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(upstream);
      ::close(client);
      return;
    }
    std::string head;
    std::optional<bool> lose;
    char buf[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    bool client_open = true;
    for (;;) {
      fds[0].fd = client_open ? client : -1;
      if (::poll(fds, 2, 100) < 0) break;
      if (stopping_) break;
      if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
          client_open = false;
          ::shutdown(upstream, SHUT_WR);
        } else {
          if (!lose) {
            head.append(buf, static_cast<std::size_t>(n));
            if (head.find("\r\n\r\n") != std::string::npos) {
              lose = loses(head);
              ++passed_;
            }
          }
          if (!send_all(upstream, std::string_view(buf, static_cast<std::size_t>(n)))) break;
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
        if (n <= 0) break;  // the main device has answered and closed
        if (lose.value_or(false)) continue;
        if (!send_all(client, std::string_view(buf, static_cast<std::size_t>(n)))) break;
      }
    }
    if (lose.value_or(false)) ++lost_;
    ::close(upstream);
    ::close(client);
  }

  std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> lost_ = 0;
  std::atomic<int> passed_ = 0;
  std::mutex mutex_;
  std::string lose_path_;
  std::uint64_t lose_min_body_ = 0;
  int to_lose_ = 0;
  std::thread accepting_;
  std::vector<std::thread> links_;
};

}  // namespace orvel::testing_support
