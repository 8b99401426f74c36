/*
 * Runs the search and the responder against real UDP sockets on the loopback address. For the
 * search, a thread plays the main devices and sends prepared answers; for the responder, a client
 * socket sends probes and takes silence as an empty string. The tests of names set COMPUTERNAME
 * for the whole process and unset it at their end.
 */
#include "app/net/wire/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

// A UDP socket on 127.0.0.1 and a free port; -1 when none was found.
int udp_socket(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Answers every datagram with each of ANSWERS, in order.
std::thread fake_main(int fd, std::vector<std::string> answers, std::vector<std::string>* seen) {
  // Serves a single datagram, waiting at most 2 s for it, and then ends. SEEN is written on this
  // thread, so the caller may read it only after joining.
  return std::thread([fd, answers = std::move(answers), seen] {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    seen->emplace_back(buf, static_cast<std::size_t>(n));
    for (const std::string& a : answers)
      ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  });
}

TEST(Discovery, ListsEachMainDeviceOnceWithItsPort) {
  std::uint16_t port = 0;
  int fd = udp_socket(port);
  std::vector<std::string> seen;
  // Six answers leave two servers. The second repeats port 9000, the third has no port and gets
  // 8766, the fourth has the wrong case in its app name, the fifth falls back to 8766 and so
  // repeats the third, and the last does not parse.
  std::thread main = fake_main(
      fd,
      {R"({"app":"Orvel","name":"المكتب","port":9000})",
       R"({"app":"Orvel","name":"again","port":9000})", R"({"app":"Orvel"})",
       R"({"app":"orvel","port":1})", R"({"app":"Orvel","port":"8766","name":5})", "not json"},
      &seen);
  const auto t0 = std::chrono::steady_clock::now();
  auto found = discover_at("127.0.0.1", port);
  const auto took = std::chrono::steady_clock::now() - t0;
  main.join();
  ::close(fd);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "ORVEL?1");
  EXPECT_EQ(
      json::write(json::to_value(*found)),
      R"([{"addr":"127.0.0.1:9000","name":"المكتب"},{"addr":"127.0.0.1:8766","name":"Orvel"}])");
  // The search waits out its whole 1.5 s even when answers came early; the bounds leave room for
  // timing.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 3s);
}

TEST(Discovery, TheResponderAnswersOnlyTheExactProbe) {
  std::uint16_t probe_port = 0;
  int client = udp_socket(probe_port);
  // Find a TCP port number whose UDP neighbour is free.
  std::uint16_t udp_port = 0;
  // Binding and closing finds a UDP port that was free a moment ago. The responder gets the number
  // below it, because it adds one for discovery.
  int holder = udp_socket(udp_port);
  ::close(holder);
  ::setenv("COMPUTERNAME", "مكتب-1", 1);
  DiscoveryResponder responder("127.0.0.1", static_cast<std::uint16_t>(udp_port - 1));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(udp_port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // Each probe that gets no answer costs this 300 ms wait.
  timeval tv{0, 300'000};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto ask = [&](std::string_view probe) {
    ::sendto(client, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[512];
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  };
  // One byte too long, then the right length with a wrong last byte, then one byte too short.
  EXPECT_EQ(ask("ORVEL?1\n"), "");
  EXPECT_EQ(ask("ORVEL?2"), "");
  EXPECT_EQ(ask("ORVEL?"), "");
  EXPECT_EQ(ask("ORVEL?1"),
            R"({"app":"Orvel","name":"مكتب-1","port":)" + std::to_string(udp_port - 1) + "}");
  responder.stop();
  EXPECT_EQ(ask("ORVEL?1"), "");
  ::unsetenv("COMPUTERNAME");
  ::close(client);
}

TEST(Discovery, TheAnswerCarriesAtMost64CharactersOfTheName) {
  std::string arabic;
  for (int i = 0; i < 100; ++i) arabic += "م";
  // The limit of 64 is met by 10 + 54 letters, by 64 Arabic letters of two bytes each (128 bytes),
  // and by a name of exactly 64, which stays whole.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(10, 'a') + std::string(4990, 'n'), std::string(10, 'a') + std::string(54, 'n')},
      {arabic, arabic.substr(0, 128)},  // characters, not bytes
      {std::string(64, 'k'), std::string(64, 'k')},
  };
  for (const auto& [name, answered] : cases) {
    ::setenv("COMPUTERNAME", name.c_str(), 1);
    EXPECT_EQ(discovery_answer(8766),
              R"({"app":"Orvel","name":")" + answered + R"(","port":8766})");
  }
  ::unsetenv("COMPUTERNAME");
}

TEST(Discovery, ComputerNameFallsBack) {
  ::setenv("COMPUTERNAME", "\xff\xfe", 1);  // not text
  const std::string name = computer_name();
  // The fallback depends on the machine's host name, so only its being present and different is
  // checked.
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name, "\xff\xfe");
  ::unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace orvel::net
