// For end-to-end tests of the office network: a relay in the network path
// between a linked computer and its main device that can lose replies, or
// requests. It passes every connection's bytes on both ways; armed to lose
// replies, it passes the next matching request on whole and, once the main
// device has answered it (and closed the connection, as every reply of the
// office server does), closes the linked computer's connection without a
// byte of that reply. Armed to replace replies, it does the same but answers
// the linked computer with a reply of its own (a 502, a refusal in its own
// words, a body that does not open). Armed to delay replies, it passes the
// next matching request on whole and holds the main device's whole reply
// until told to let it go. Armed to hold requests, it takes the next
// matching request in whole and closes the connection without passing a
// byte on; the requests held can be passed on later, as late copies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/net/wire/http_server.h"

namespace orvel::testing_support {

class LossyRelay {
 public:
  explicit LossyRelay(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = listen_on(0);
    if (listener_ < 0) return;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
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
    if (listener_ >= 0 && listening_) ::close(listener_);
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  bool running() const { return listener_ >= 0; }
  // The address a computer types to reach the main device through it.
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // The replies to the next COUNT requests to PATH whose declared body holds
  // at least MIN_BODY bytes are lost (each path keeps its own count).
  void lose_next(std::string path, std::uint64_t min_body, int count = 1) {
    std::lock_guard g(mutex_);
    losing_[std::move(path)] = {min_body, count, std::nullopt};
  }
  // The next COUNT requests to PATH are passed on and answered by the main
  // device, and the linked computer gets REPLY (a whole HTTP response) in
  // place of its answer.
  void replace_next(std::string path, std::string reply, int count) {
    std::lock_guard g(mutex_);
    losing_[std::move(path)] = {0, count, std::move(reply)};
  }
  // The reply to the next request to PATH whose declared body holds at
  // least MIN_BODY bytes is held, whole, until release_delayed().
  void delay_next(std::string path, std::uint64_t min_body) {
    std::lock_guard g(mutex_);
    delaying_[std::move(path)] = {min_body, 1, std::nullopt};
  }
  // Lets every reply held so far go on to the linked computer.
  void release_delayed() { released_ = delayed_.load(); }
  // The next COUNT requests to PATH never reach the main device: each is
  // read whole and kept, and its connection closed without a reply.
  void hold_next(std::string path, int count) {
    std::lock_guard g(mutex_);
    holding_[std::move(path)] = count;
  }
  // Passes the requests held so far on to the main device, as they were;
  // their replies go nowhere. Gives the status the main device answered
  // each with (0: none).
  std::vector<int> pass_held() {
    std::vector<std::string> held;
    {
      std::lock_guard g(mutex_);
      held.swap(held_);
    }
    std::vector<int> statuses;
    for (const std::string& request : held) {
      int status = 0;
      if (const int upstream = connect_upstream(); upstream >= 0) {
        std::string reply;
        char buf[4096];
        ssize_t n = 0;
        if (send_all(upstream, request))
          while ((n = ::recv(upstream, buf, sizeof buf, 0)) > 0)
            reply.append(buf, static_cast<std::size_t>(n));
        ::close(upstream);
        // "HTTP/1.1 200 OK"
        if (reply.size() > 12) std::from_chars(reply.data() + 9, reply.data() + 12, status);
      }
      statuses.push_back(status);
    }
    return statuses;
  }
  // While ON, connections to the relay are refused, as a computer whose
  // program is down refuses them: its port stops listening, and listens
  // again once OFF. Returns once it is so.
  void refuse(bool on) {
    refusing_ = on;
    while (listening_ == on && running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Replies lost so far, requests passed on (their replies lost or not), and
  // requests held.
  int lost() const { return lost_; }
  int passed() const { return passed_; }
  int held() const { return held_count_; }
  // Replies held whole so far (answered by the main device, not yet let go).
  int delayed() const { return delayed_; }

 private:
  enum class Fate { kPass, kLoseReply, kDelayReply, kHold };
  struct Fated {
    Fate fate = Fate::kPass;
    std::optional<std::string> reply;  // sent in place of the main device's
  };

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    return addr;
  }

  int connect_upstream() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(upstream_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A socket listening on 127.0.0.1:PORT (0: any free port), or -1.
  static int listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void accept_loop() {
    while (!stopping_) {
      if (refusing_ && listening_) {
        ::close(listener_);
        listening_ = false;
      } else if (!refusing_ && !listening_) {
        const int fd = listen_on(port_);
        if (fd >= 0) {
          listener_ = fd;
          listening_ = true;
        }
      }
      if (!listening_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard g(mutex_);
      links_.emplace_back([this, fd] { relay(fd); });
    }
  }

  // The path and declared body length of the request whose head is HEAD.
  static std::pair<std::string_view, std::uint64_t> path_and_length(std::string_view head) {
    const std::size_t space = head.find(' ');
    const std::size_t end = head.find_first_of(" ?", space + 1);
    if (space == std::string_view::npos || end == std::string_view::npos) return {};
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
    return {head.substr(space + 1, end - space - 1), length};
  }

  // What becomes of the request whose head is HEAD.
  Fated fate_of(std::string_view head) {
    const auto [path, length] = path_and_length(head);
    std::lock_guard g(mutex_);
    if (auto hold = holding_.find(std::string(path)); hold != holding_.end() && hold->second > 0) {
      --hold->second;
      return {Fate::kHold, std::nullopt};
    }
    const auto take = [&](std::map<std::string, LoseRule>& rules) -> const LoseRule* {
      auto rule = rules.find(std::string(path));
      if (rule == rules.end() || rule->second.count <= 0 || length < rule->second.min_body)
        return nullptr;
      --rule->second.count;
      return &rule->second;
    };
    if (take(delaying_)) return {Fate::kDelayReply, std::nullopt};
    if (const LoseRule* lose = take(losing_)) return {Fate::kLoseReply, lose->reply};
    return {Fate::kPass, std::nullopt};
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads from CLIENT into REQUEST until it holds the request's head, then
  // (when WHOLE) its declared body too. False when the connection ends first
  // or the relay stops.
  bool read_request(int client, std::string& request, bool whole) {
    char buf[64 * 1024];
    for (;;) {
      const std::size_t head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        if (!whole) return true;
        const std::uint64_t length = path_and_length(request.substr(0, head_end + 2)).second;
        if (request.size() >= head_end + 4 + length) return true;
      }
      pollfd p{client, POLLIN, 0};
      if (stopping_) return false;
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return false;
      request.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One connection: the request's head decides its fate; a request passed
  // on is followed by bytes both ways until the main device closes its side.
  void relay(int client) {
    std::string request;
    if (!read_request(client, request, false)) {
      ::close(client);
      return;
    }
    const Fated fated = fate_of(request.substr(0, request.find("\r\n\r\n") + 2));
    const Fate fate = fated.fate;
    if (fate == Fate::kHold) {
      if (read_request(client, request, true)) {
        std::lock_guard g(mutex_);
        held_.push_back(std::move(request));
        ++held_count_;
      }
      ::close(client);
      return;
    }
    const int upstream = connect_upstream();
    if (upstream < 0 || !send_all(upstream, request)) {
      if (upstream >= 0) ::close(upstream);
      ::close(client);
      return;
    }
    ++passed_;
    char buf[64 * 1024];
    std::string reply;  // a delayed reply, held whole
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
        } else if (!send_all(upstream, std::string_view(buf, static_cast<std::size_t>(n)))) {
          break;
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
        if (n <= 0) break;  // the main device has answered and closed
        if (fate == Fate::kLoseReply) continue;
        if (fate == Fate::kDelayReply) {
          reply.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (!send_all(client, std::string_view(buf, static_cast<std::size_t>(n)))) break;
      }
    }
    if (fate == Fate::kLoseReply) ++lost_;
    if (fate == Fate::kDelayReply) {
      const int number = ++delayed_;
      while (!stopping_ && released_ < number)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      send_all(client, reply);
    }
    if (fated.reply) send_all(client, *fated.reply);
    ::close(upstream);
    ::close(client);
  }

  std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> refusing_ = false;
  std::atomic<bool> listening_ = true;
  std::atomic<int> lost_ = 0;
  std::atomic<int> passed_ = 0;
  std::atomic<int> held_count_ = 0;
  std::atomic<int> delayed_ = 0;
  std::atomic<int> released_ = 0;
  std::mutex mutex_;
  struct LoseRule {
    std::uint64_t min_body = 0;
    int count = 0;
    std::optional<std::string> reply;
  };
  std::map<std::string, LoseRule> losing_;
  std::map<std::string, LoseRule> delaying_;
  std::map<std::string, int> holding_;
  std::vector<std::string> held_;
  std::thread accepting_;
  std::vector<std::thread> links_;
};

}  // namespace orvel::testing_support
