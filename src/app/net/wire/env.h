// Where the office network listens and probes. The defaults are the office
// protocol's; three environment values move them for tests, which must stay
// on the loopback network and never broadcast:
//   ORVEL_NET_PORT        the office server's TCP port (discovery uses it + 1)
//   ORVEL_BIND_ADDR       the address the servers and the discovery responder bind
//   ORVEL_DISCOVERY_ADDR  where `net_discover` sends its probe
// A fourth lets a test step a running computer's clock as the office
// protocol reads it (clock_ms in app/net/wire/sealed.h), as a clock set by hand
// would move:
//   ORVEL_CLOCK_SHIFT_FILE  a file holding a whole number of milliseconds,
//                           possibly negative, added to the system clock;
//                           read again at each reading of the clock
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::net {

inline constexpr std::uint16_t kOfficePort = 8766;

// ORVEL_NET_PORT when it is a whole number up to 65534, else 8766.
std::uint16_t office_port();
// The UDP port of discovery for an office server on `tcp_port`.
inline std::uint16_t discovery_port(std::uint16_t tcp_port) {
  return static_cast<std::uint16_t>(tcp_port + 1);
}
// ORVEL_BIND_ADDR when set, else "0.0.0.0".
std::string bind_host();
// ORVEL_DISCOVERY_ADDR when set, else the broadcast address 255.255.255.255.
std::string discovery_target();

// The addresses under which this computer's servers are reached: the bound
// address alone when the servers bind one address, else
// `find_local_addresses`.
std::vector<std::string> server_addresses();

}  // namespace orvel::net
