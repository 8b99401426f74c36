// The main device's office server inside the test process, a paired
// computer linked to it, and ways to send it requests by hand: raw HTTP,
// sealed bodies with a clock of the test's choosing, the heads that prove them.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/net/client/client_link.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/crypto.h"
#include "store/users.h"

namespace orvel::net {

namespace fs = std::filesystem;
using testing_support::NetTest;

class OfficeServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port_ = start_server();
  }

  HttpOutcome raw(std::string method, std::string path, std::string_view body = {},
                  HttpHeaders headers = {}) {
    HttpCall call;
    call.method = std::move(method);
    call.url = base() + path;
    call.body = body;
    call.headers = std::move(headers);
    return http_call(call);
  }

  // A sealed request body of the linked computer with its clock set to
  // SENT, sealed for a request that carries SESSION.
  struct Sealed {
    std::string body;
    std::uint64_t sent = 0;
  };
  Sealed sealed_at(std::string_view path, std::uint64_t sent, std::string_view body,
                   std::string_view session = {}) {
    std::string plain(8, '\0');
    put_clock(plain.data(), sent);
    plain += body;
    auto link = client_link().lock();
    return {seal_message((*link)->key, request_ad(path, session), plain).value(), sent};
  }
  // The head the linked computer sends with SEALED to PATH: its device id
  // and the authenticator of that body, then MORE.
  HttpHeaders proven(const Sealed& sealed, std::string_view path, HttpHeaders more = {}) {
    auto link = client_link().lock();
    HttpHeaders headers{{"X-Orvel-Device", *(*link)->device},
                        {"X-Orvel-Auth", head_authenticator((*link)->key, *(*link)->device, path,
                                                            sealed.body.substr(0, kNonceBytes),
                                                            sealed.sent, sealed.body.size())}};
    for (auto& h : more) headers.push_back(std::move(h));
    return headers;
  }

  // Adds a viewer and an engineer as the local administrator would.
  void add_accounts() {
    ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
    ASSERT_TRUE(add_user(*state_, "viewer", "مشاهد", "password-1", "viewer"));
    ASSERT_TRUE(add_user(*state_, "eng", "مهندس", "password-2", "engineer"));
    ASSERT_TRUE(logout(*state_));
  }

  fs::path transfer_dir() const { return root_ / "data/com.corvantis.planner/net_tmp"; }

  std::string device_of_link() {
    auto link = client_link().lock();
    return *(*link)->device;
  }

  std::uint16_t port_ = 0;
};

// Sends HEAD on a new connection to PORT; the connection and the first
// reply head the server sends on it (waited for at most 20 s).
inline std::pair<int, std::string> send_head(std::uint16_t port, const std::string& head,
                                             const char* from = nullptr) {
  int fd = testing_support::connect_loopback(port, from);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[512];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return {fd, reply};
}

// The head of a sealed POST to PATH that LINK's computer would send for a
// body of LENGTH bytes sent at SENT, up to and including its blank line.
inline std::string proven_head(const ClientLink& link, std::string_view path, std::size_t length,
                               std::uint64_t sent = clock_ms(), std::string_view more = {}) {
  const std::string nonce = crypto::random_bytes(kNonceBytes);
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + *link.device +
         "\r\nX-Orvel-Auth: " +
         head_authenticator(link.key, *link.device, path, nonce, sent, length) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string(more) + "\r\n";
}

inline std::string with_expect(const std::string& head) {
  return head.substr(0, head.size() - 2) + "Expect: 100-continue\r\n\r\n";
}

}  // namespace orvel::net
