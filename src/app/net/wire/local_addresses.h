// This computer's IPv4 addresses on its networks, as the phone pairing link
// and the office server's status show them.
#pragma once

#include <string>
#include <vector>

namespace orvel::net {

// Up to three addresses, without repeats, loopback and 0.0.0.0 left out: the
// local address the system would use towards a public address, then towards
// a typical 192.168.x.x router and a typical 10.x.x.x router. A UDP connect
// only chooses a route and sends nothing. Possibly empty; never fails.
std::vector<std::string> find_local_addresses();

}  // namespace orvel::net
