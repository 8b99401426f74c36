#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include "app/cmd/net.h"
#include "app/dispatch/router.h"
#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_transport.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_server_testing.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/crypto.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "store/office_requests.h"
#include "store/users.h"

namespace orvel::net {
namespace {

TEST_F(OfficeServerTest, ClockWindowReplaysAndPathsOutsideTheRoutes) {
  pair_and_link();
  const std::string device = device_of_link();
  const std::string body = R"({"cmd":"setup_status"})";
  auto send = [&](const Sealed& sealed, std::string path = "/rpc/call") {
    return raw("POST", path, sealed.body, proven(sealed, path));
  };
  const std::uint64_t now = clock_ms();
  auto late = send(sealed_at("/rpc/call", now - 600'001 - 500, body));
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.body, std::string(R"({"err":")") + std::string(kClockApart) + "\"}");
  const Sealed in_time = sealed_at("/rpc/call", now - 590'000, body);
  auto first = send(in_time);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("X-Orvel-Json"), "1");
  auto again = send(in_time);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, std::string(R"({"err":")") + std::string(kNotFromLinked) + "\"}");
  EXPECT_EQ(send({in_time.body.substr(0, 27), now}).status, 400);
  // A request sealed for one path does not open on another.
  EXPECT_EQ(send(sealed_at("/rpc/call", now, body), "/rpc/login").status, 400);

  auto missing = send_sealed_request("/rpc/callx", std::nullopt, "{}", 5);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(missing->json);
  EXPECT_EQ(missing->body, R"({"err":"مش موجود"})");
  auto logout = send_sealed_request("/rpc/logout", std::nullopt, "", 5);
  EXPECT_EQ(logout->body, R"({"ok":null})");

  // The first sealed request recorded when the computer was last seen.
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto devices = net_devices(*state_);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].last_seen);
}

TEST_F(OfficeServerTest, SeenRequestsAreStillRefusedAfterTheProgramStartsAgain) {
  pair_and_link();
  const std::string device = device_of_link();
  auto send = [&](const Sealed& sealed) {
    return raw("POST", "/rpc/call", sealed.body, proven(sealed, "/rpc/call")).status;
  };
  auto restart = [] {
    // What a new process starts with: nothing of the log in memory.
    auto nonces = office_state().nonces.lock();
    **nonces = NonceLog();
  };
  const std::string body = R"({"cmd":"setup_status"})";
  const Sealed captured = sealed_at("/rpc/call", clock_ms(), body);
  EXPECT_EQ(send(captured), 200);
  restart();
  EXPECT_EQ(send(captured), 400);

  // A record cut short by a kill is dropped, and the ones before it still count.
  const fs::path log = root_ / "data/com.corvantis.planner" / kNonceFile;
  std::ofstream(log, std::ios::app) << "half a record";
  restart();
  EXPECT_EQ(send(captured), 400);
  EXPECT_EQ(send(sealed_at("/rpc/call", clock_ms(), body)), 200);
  EXPECT_EQ(fs::file_size(log) % 32, 0u);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A computer that sent more requests than the log tells apart: one sealed
// before those the log let go of is refused as old, not as tampered with,
// and the same call sealed now runs.
TEST_F(OfficeServerTest, ARequestOlderThanTheLogTellsApartIsToldItIsOld) {
  pair_and_link();
  const std::string device = device_of_link();
  const std::uint64_t now = clock_ms();
  const std::uint64_t first_until = now + kClockWindowMs - 120'000;
  for (std::uint64_t i = 0; i <= NonceLog::kMaxNonces; ++i)
    ASSERT_EQ(remember_nonce(device, crypto::random_bytes(kNonceBytes), first_until + i, now),
              NonceSeen::kNew);
  const std::string body = R"({"cmd":"setup_status"})";
  auto send = [&](const Sealed& sealed) {
    return raw("POST", "/rpc/call", sealed.body, proven(sealed, "/rpc/call"));
  };
  const auto old = send(sealed_at("/rpc/call", now - 100'000, body));
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.body, std::string(R"({"err":")") + std::string(kRequestTooOld) + "\"}");
  EXPECT_EQ(send(sealed_at("/rpc/call", clock_ms(), body)).status, 200);
}

// The head proves a request's time; its body carries the same nonce and the
// same clock, and is not refused for the time it took to arrive. A request
// whose head came inside the clock window runs though its last byte comes
// after the window has passed; a body whose clock is not its head's does not.
TEST_F(OfficeServerTest, ABodyIsJudgedByTheTimeItsHeadProved) {
  pair_and_link();
  const std::string body = R"({"cmd":"setup_status"})";
  // Sends SEALED's head and its body but for the last HELD bytes.
  auto start = [&](const Sealed& sealed, std::size_t held) {
    std::string request = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                          std::to_string(sealed.body.size()) + "\r\n";
    for (const auto& [name, value] : proven(sealed, "/rpc/call"))
      request += name + ": " + value + "\r\n";
    request += "\r\n" + sealed.body.substr(0, sealed.body.size() - held);
    const int fd = testing_support::connect_loopback(port_);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  };
  // The whole reply on FD, up to the server's close (waited for at most 20 s).
  auto reply_on = [](int fd) {
    std::string reply;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  };

  // Sent 4 s before the window would refuse it.
  const std::uint64_t sent = clock_ms() - kClockWindowMs + 4000;
  const Sealed edge = sealed_at("/rpc/call", sent, body);
  const int fd = start(edge, 1);
  // The last byte goes once the head's time has left the window, unless the
  // server answers first.
  bool answered = false;
  while (!answered && clock_ms() <= sent + kClockWindowMs + 200) {
    pollfd p{fd, POLLIN, 0};
    answered = ::poll(&p, 1, 50) > 0;
  }
  EXPECT_FALSE(answered) << "answered before the body was whole";
  ::send(fd, edge.body.data() + edge.body.size() - 1, 1, MSG_NOSIGNAL);
  const std::string late = reply_on(fd);
  EXPECT_TRUE(late.starts_with("HTTP/1.1 200")) << late;
  EXPECT_NE(late.find("X-Orvel-Json: 1"), std::string::npos) << late;

  // A body sealed a millisecond after the time its head proves.
  Sealed other = sealed_at("/rpc/call", clock_ms() + 1, body);
  other.sent -= 1;
  const std::string refused = reply_on(start(other, 0));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
  EXPECT_NE(refused.find(kNotFromLinked), std::string::npos) << refused;
}

TEST_F(OfficeServerTest, AHeadThatDoesNotProveTheKeyIsRefusedBeforeItsBody) {
  testing_support::raise_open_files(4096);
  pair_and_link();
  const ClientLink link = **client_link().lock();
  const std::string device = *link.device;
  constexpr std::size_t kBig = 119u << 20;
  const std::string stranger_key = crypto::random_bytes(32);
  const auto authenticator = [&](std::string_view key, std::string_view path, std::size_t length,
                                 std::uint64_t sent) {
    return head_authenticator(key, device, path, crypto::random_bytes(kNonceBytes), sent, length);
  };
  const std::string head = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + device +
                           "\r\nExpect: 100-continue\r\n";
  const std::string length = "Content-Length: " + std::to_string(kBig) + "\r\n";
  // What a host that knows the id, not the key, can send under it.
  const std::string replayed = proven_head(link, "/rpc/call", kBig);
  struct Case {
    std::string request;
    std::string_view text;
  } cases[] = {
      {head + length + "\r\n", kNotFromLinked},
      {head + length + "X-Orvel-Auth: " +
           authenticator(stranger_key, "/rpc/call", kBig, clock_ms()) + "\r\n\r\n",
       kNotFromLinked},
      {head + "Transfer-Encoding: chunked\r\nX-Orvel-Auth: " +
           authenticator(link.key, "/rpc/call", 0, clock_ms()) + "\r\n\r\n",
       kNotFromLinked},
      // Seen on the way: a head for another length, another path, an old one,
      // or one sent again.
      {head + length + "X-Orvel-Auth: " + authenticator(link.key, "/rpc/call", 300, clock_ms()) +
           "\r\n\r\n",
       kNotFromLinked},
      {head + length + "X-Orvel-Auth: " + authenticator(link.key, "/rpc/upload", kBig, clock_ms()) +
           "\r\n\r\n",
       kNotFromLinked},
      {head + length + "X-Orvel-Auth: " +
           authenticator(link.key, "/rpc/call", kBig, clock_ms() - kClockWindowMs - 1000) +
           "\r\n\r\n",
       kClockApart},
      {with_expect(replayed), kNotFromLinked},
  };
  const auto strangers_then_calls = [&] {
    std::vector<int> held;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
      for (const Case& c : cases) {
        auto [fd, reply] = send_head(port_, c.request, from);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << from << ": " << reply;
        EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
        ::send(fd, "xxxx", 4, MSG_NOSIGNAL);  // and it goes on sending
        held.push_back(fd);
      }
    }
    // The computer signs in and its calls answer, from room no stranger took.
    auto user = net_login("admin", "secret-pass");
    EXPECT_TRUE(user) << user.error();
    for (int i = 0; i < 3; ++i) {
      auto rev = net_call("sync_rev", std::nullopt);
      EXPECT_TRUE(rev) << rev.error();
    }
    for (int fd : held) ::close(fd);
  };
  // The first of these heads, sent once, is the computer's own.
  auto [first, taken] = send_head(port_, with_expect(replayed));
  EXPECT_TRUE(taken.starts_with("HTTP/1.1 100 Continue")) << taken;
  ::close(first);
  strangers_then_calls();
  // After the main device's server starts again, the same.
  stop_office_server();
  port_ = start_server();
  (*client_link().lock())->server = base();
  strangers_then_calls();
}

TEST_F(OfficeServerTest, UnopenedBodiesAreChargedToTheDeviceThatProvedItsKey) {
  stop_office_server();
  ASSERT_TRUE(start_office_server(*app_, OfficeBudgets{64 * 1024, 96 * 1024, 8 * 1024, 1}));
  port_ = read_office_server_state().port;
  pair_and_link("ب");
  const ClientLink b = **client_link().lock();
  pair_and_link("أ");
  const ClientLink a = **client_link().lock();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  struct Case {
    const ClientLink* link;
    std::size_t length;
    std::string_view status;
    std::string_view text;
  } cases[] = {
      {&a, 60 * 1024, "HTTP/1.1 100 Continue", ""},
      {&a, 65 * 1024, "HTTP/1.1 413", kTooBig},        // more than a device may send
      {&a, 8 * 1024, "HTTP/1.1 429", kDeviceSending},  // past its own share, with the 60
      {&a, 3 * 1024, "HTTP/1.1 100 Continue", ""},     // within it, from its own room
      {&b, 40 * 1024, "HTTP/1.1 429", kMainBusy},      // past the shared pool
      {&b, 8 * 1024, "HTTP/1.1 100 Continue", ""},     // from its own room
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    auto [fd, reply] = send_head(port_, with_expect(proven_head(*c.link, "/rpc/upload", c.length)));
    EXPECT_TRUE(reply.starts_with(c.status)) << c.length << ": " << reply;
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
    if (c.status == "HTTP/1.1 429") {
      EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
    }
    held.push_back(fd);
  }
  // A's calls still pass beside its held bodies.
  EXPECT_TRUE(net_call("sync_rev", std::nullopt));
  // Once the bodies go, their room is given back.
  for (int fd : held) ::close(fd);
  std::string again;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    auto [fd, reply] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    ::close(fd);
    again = reply;
    if (!again.starts_with("HTTP/1.1 429")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(again.starts_with("HTTP/1.1 100 Continue")) << again;
}

}  // namespace
}  // namespace orvel::net
