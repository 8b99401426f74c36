/*
 * Runs the office server inside the test process and checks it over loopback: a repeated start, a
 * crowd of slow peers, a full pool, the device clock text and a port already taken. The fixture
 * has a server running before a test body begins, so a test that needs other budgets or a failing
 * start stops it first. The same process also plays the linked computer: net_call goes through the
 * one current client link, while send_head writes a request by hand.
 */
#include "app/net/server/office_server.h"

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

TEST_F(OfficeServerTest, ASecondStartKeepsTheRunningServer) {
  EXPECT_EQ(start_office_server(*app_), port_);
  EXPECT_EQ(raw("GET", "/rpc/ping").status, 200);
}

TEST_F(OfficeServerTest, SlowPeersLeaveRoomForLinkedComputers) {
  // Both ends of every connection live in this process, so the 300 peers below take about 600
  // descriptors.
  testing_support::raise_open_files(4096);
  pair_and_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  // From a host with no credentials: half heads, and pairing bodies that stall.
  testing_support::SlowPeers heads(port_, 150, "GET /rpc/ping HTTP/1.1\r\nHost: h\r\n");
  // These heads are complete, but one byte of the 4000 announced follows, so the server is left
  // waiting for a body. The heads above lack their blank line and never become requests.
  testing_support::SlowPeers pairs(
      port_, 150, "POST /rpc/pair HTTP/1.1\r\nHost: h\r\nContent-Length: 4000\r\n\r\n{");
  ASSERT_EQ(heads.size() + pairs.size(), 300u);
  ASSERT_TRUE(testing_support::wait_taken_in(port_));
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rev = net_call("sync_rev", std::nullopt);
    ASSERT_TRUE(rev) << rev.error();
    EXPECT_TRUE(rev->find("rev"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << round;
    // More bytes between rounds keep the peers slow rather than silent. A space after the opening
    // brace is legal JSON whitespace, so the pairing body grows without becoming malformed.
    heads.trickle();
    pairs.trickle(' ');
  }
  heads.close_all();
  pairs.close_all();
  EXPECT_EQ(raw("GET", "/rpc/ping").status, 200);
  EXPECT_TRUE(net_call("sync_rev", std::nullopt));
}

TEST_F(OfficeServerTest, ALinkedComputerTriesABusyMainDeviceAgainAfterItsRetryAfter) {
  stop_office_server();
  ASSERT_TRUE(start_office_server(*app_, OfficeBudgets{64 * 1024, 64 * 1024, 0, 1}));
  // The new start may get another port, and hold_pool connects to port_ directly.
  port_ = read_office_server_state().port;
  pair_and_link("ب");
  // Pairing replaces the process-wide link, so B's is copied before A pairs. From then on net_call
  // speaks as A, and B's heads are built from the copy.
  const ClientLink b = **client_link().lock();
  pair_and_link("أ");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const auto hold_pool = [&] {
    // The 64 KiB length matches the budgets given above, so one upload fills the pool. The 100
    // reply shows that the head was admitted; as no body follows, the share stays taken until the
    // socket closes.
    auto [fd, reply] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue")) << reply;
    return fd;
  };
  using Clock = std::chrono::steady_clock;
  // Heads the main device has taken as proven (each try of a call is one).
  const auto proven_heads = [] {
    auto nonces = office_state().nonces.lock();
    return nonces ? (*nonces)->records() : std::size_t{0};
  };
  // B's upload holds the whole pool until A's call has been turned away
  // once: A's call waits and passes.
  int fd = hold_pool();
  // Read after B's head was admitted, so the next rise in the count comes from A's call.
  const std::size_t before = proven_heads();
  std::thread release([&, fd] {
    EXPECT_TRUE(testing_support::wait_until([&] { return proven_heads() > before; }));
    ::close(fd);
  });
  auto t0 = Clock::now();
  auto rev = net_call("sync_rev", std::nullopt);
  release.join();
  EXPECT_TRUE(rev) << rev.error();
  // One record is the try that was turned away, the other the try that passed.
  EXPECT_GE(proven_heads(), before + 2) << "A tried again";
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(1)) << "after the Retry-After";
  // Held on, the pool stays full: a few tries, each after its Retry-After,
  // then the busy text.
  std::string reply;
  // The server may not have given back the earlier share yet, so a refused connection is closed
  // and the head is sent again, with a fresh nonce, until one is admitted.
  testing_support::wait_until([&] {
    auto [held, r] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    reply = r;
    if (reply.starts_with("HTTP/1.1 100")) {
      fd = held;
      return true;
    }
    ::close(held);
    return false;
  });
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 100")) << reply;
  t0 = Clock::now();
  EXPECT_EQ(net_call("sync_rev", std::nullopt).error(), kMainBusy);
  // Retry-After counts whole seconds, so each retry adds at least one second to the wait.
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(kBusyRetries));
  ::close(fd);
}

TEST(DeviceTime, IsUtcPlusThreeHoursWithoutSummerTime) {
  EXPECT_EQ(device_time_text_at(0), "1970-01-01 03:00");
  // A negative time is raised to 0 before the three hours are added, so it reads the same as 0.
  EXPECT_EQ(device_time_text_at(-5), "1970-01-01 03:00");
  EXPECT_EQ(device_time_text_at(1'704'056'400), "2024-01-01 00:00");  // 2023-12-31 21:00 UTC
  // This is 2024-06-30 23:59:59 UTC. Three hours later is 02:59:59, whose seconds are dropped, not
  // rounded, and July adds no extra hour.
  EXPECT_EQ(device_time_text_at(1'719'791'999), "2024-07-01 02:59");
}

TEST_F(OfficeServerTest, BusyPortIsReportedUntilAStartSucceeds) {
  stop_office_server();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one; getsockname reads it back for the
  // start that must fail.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  ::setenv("ORVEL_NET_PORT", busy.c_str(), 1);
  const std::string text =
      "مش قادر أفتح البورت " + busy + " (ممكن برنامج تاني ماسكه): Address already in use";
  EXPECT_EQ(start_office_server(*app_).error(), text);

  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto status = net_server_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->port);
  EXPECT_TRUE(status->urls.empty());
  EXPECT_EQ(status->error, text);
  stop_office_server();
  EXPECT_EQ(net_server_status(*state_)->error, text);  // a stop keeps the last failure

  ::close(holder);
  ::setenv("ORVEL_NET_PORT", "0", 1);
  // With the holder closed the start succeeds, and that is what clears the stored error.
  ASSERT_TRUE(start_office_server(*app_));
  EXPECT_FALSE(net_server_status(*state_)->error);
}

}  // namespace
}  // namespace orvel::net
