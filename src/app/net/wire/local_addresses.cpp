/*
 * Finds local addresses by asking the system which source address it would pick for three probe
 * destinations, instead of listing interfaces. Results keep the probe order, so the address on the
 * public route comes first.
 */
#include "app/net/wire/local_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orvel::net {
namespace {

// The local address chosen for a route to PROBE, or empty.
std::string local_address_towards(const char* probe) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The chain stops at the first call that fails and leaves the result empty, while close still
  // runs on each path from here.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, probe, &to.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
    out = text;
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<std::string> find_local_addresses() {
  std::vector<std::string> out;
  for (const char* probe : {"8.8.8.8", "192.168.1.1", "10.0.0.1"}) {
    std::string addr = local_address_towards(probe);
    // A probe without a usable route is skipped and the others still count.
    if (addr.empty() || addr.starts_with("127.") || addr == "0.0.0.0") continue;
    if (std::ranges::find(out, addr) == out.end()) out.push_back(std::move(addr));
  }
  return out;
}

}  // namespace orvel::net
