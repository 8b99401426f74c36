/*
 * Finds office servers over UDP and answers those who look for them. The searching side sends one
 * probe, then collects JSON answers until a fixed time has passed, taking each server's address
 * from the datagram's sender and its port from the text. The answering side runs one thread that
 * waits on a bound socket and replies to exact probes. Its descriptor is set before the thread
 * starts and closed only after the thread has been joined.
 */
#include "app/net/wire/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/net/wire/env.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

// Splits the limit into whole seconds and the rest in microseconds: 250 ms becomes 0 s and 250000
// µs.
void set_read_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Takes only an IPv4 address in dotted form; a host name is not looked up and gives false.
bool fill_address(sockaddr_in& addr, const std::string& host, std::uint16_t port) {
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

std::string computer_name() {
  const char* env = std::getenv("COMPUTERNAME");
  if (env && *env && is_valid_utf8(env)) return env;
  // The last byte is kept from gethostname, so even a shortened name ends in a zero.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && is_valid_utf8(host)) return host;
  return "Orvel";
}

std::string discovery_answer(std::uint16_t port) {
  std::string out = "{\"app\":\"Orvel\",\"name\":";
  // Whoever sends a 7-byte probe gets a datagram of bounded size back.
  json::append_string(out, take_chars(computer_name(), kAnsweredNameMax));
  out += ",\"port\":";
  out += std::to_string(port);
  out += '}';
  return out;
}

Result<std::vector<DiscoveredServer>> net_discover() {
  return discover_at(discovery_target(), discovery_port(office_port()));
}

Result<std::vector<DiscoveredServer>> discover_at(const std::string& target, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  fill_address(any, "0.0.0.0", 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // The text is taken before close, which may change errno.
    std::string text = std::system_category().message(errno);
    if (fd >= 0) ::close(fd);
    return fail(std::move(text));
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  // A silent network must not block the loop below for good: each read gives up after 250 ms, so
  // the search ends at most about that long after its 1.5 s.
  set_read_limit(fd, 250ms);
  sockaddr_in to{};
  if (fill_address(to, target, port)) {
    ::sendto(fd, kDiscoveryProbe.data(), kDiscoveryProbe.size(), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::vector<DiscoveredServer> found;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1500ms) {
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timeout, an error or an empty datagram only leads back to the check of the clock.
    if (n <= 0) continue;
    auto answer = json::parse(std::string_view(buf, static_cast<std::size_t>(n)));
    json::Value value = answer ? std::move(*answer) : json::Value();
    const json::Value* app = value.find("app");
    if (!app || !app->is_string() || app->as_string() != "Orvel") continue;
    // Stays when the port is missing or is not an unsigned number, such as the string "8766".
    std::uint64_t answer_port = kOfficePort;
    if (const json::Value* p = value.find("port"); p && p->type() == json::Type::UInt)
      answer_port = p->as_uint();
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::string addr = std::string(ip) + ":" + std::to_string(answer_port);
    bool known = false;
    // The first answer from an address and port wins; a later one is dropped even when it gives
    // another name.
    for (const DiscoveredServer& d : found) known = known || d.addr == addr;
    if (known) continue;
    const json::Value* name = value.find("name");
    found.push_back({std::move(addr), name && name->is_string() ? name->as_string() : "Orvel"});
  }
  ::close(fd);
  return found;
}

DiscoveryResponder::DiscoveryResponder(const std::string& host, std::uint16_t tcp_port) {
  sockaddr_in addr{};
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // On each failure fd_ stays -1 and no thread starts, which stop() allows for.
  if (fd < 0) return;
  if (!fill_address(addr, host, discovery_port(tcp_port)) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  set_read_limit(fd, 1000ms);
  fd_ = fd;
  thread_ = std::thread([this, tcp_port] { run(tcp_port); });
}

DiscoveryResponder::~DiscoveryResponder() { stop(); }

void DiscoveryResponder::stop() {
  // Only the first call goes on, so the destructor does nothing after an explicit stop().
  if (stopping_.exchange(true)) return;
  // Wakes the thread out of its wait at once.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // Joining comes before closing, or the thread could read from a descriptor number already given
  // to something else.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DiscoveryResponder::run(std::uint16_t tcp_port) {
  // Built once, so a change of the computer's name shows only in a new responder.
  const std::string answer = discovery_answer(tcp_port);
  while (!stopping_) {
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // The buffer is larger than the probe, so a longer datagram shows its greater length here and
    // is not taken for a match. A timeout gives -1 and also goes round to check stopping_.
    if (n != static_cast<ssize_t>(kDiscoveryProbe.size()) ||
        std::memcmp(buf, kDiscoveryProbe.data(), kDiscoveryProbe.size()) != 0) {
      continue;
    }
    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

}  // namespace orvel::net
