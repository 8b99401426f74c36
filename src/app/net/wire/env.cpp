/*
 * Reads the network settings from the environment at each call, with a default for each value that
 * is unset or empty.
 */
#include "app/net/wire/env.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "app/net/wire/local_addresses.h"

namespace orvel::net {
namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::uint16_t office_port() {
  std::string_view text = env("ORVEL_NET_PORT");
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits, so "8766x" gives the default. The limit is 65534 because
  // discovery adds one, which must still fit in 16 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65534)
    return kOfficePort;
  return static_cast<std::uint16_t>(value);
}

std::string bind_host() {
  std::string_view v = env("ORVEL_BIND_ADDR");
  return v.empty() ? std::string("0.0.0.0") : std::string(v);
}

std::string discovery_target() {
  std::string_view v = env("ORVEL_DISCOVERY_ADDR");
  return v.empty() ? std::string("255.255.255.255") : std::string(v);
}

std::vector<std::string> server_addresses() {
  std::string host = bind_host();
  // Bound to one address, the servers cannot be reached under the computer's others.
  if (host != "0.0.0.0") return {host};
  return find_local_addresses();
}

}  // namespace orvel::net
