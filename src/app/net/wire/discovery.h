// Finding a main device on the local network: `net_discover` sends one UDP
// probe "ORVEL?1" to the discovery port (the office server's port plus one)
// and lists the main devices that answer within 1.5 s; every running office
// server keeps a responder that answers such probes with
// {"app":"Orvel","name":…,"port":…}.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/payload/network.h"
#include "core/result.h"

namespace orvel::net {

inline constexpr std::string_view kDiscoveryProbe = "ORVEL?1";

// COMPUTERNAME, else the host name, else "Orvel"; a value that is not
// valid text counts as missing.
std::string computer_name();

// Probes TARGET (discovery_target() by default) on the discovery port of
// office_port(). Only a socket that cannot be opened is an error.
Result<std::vector<DiscoveredServer>> net_discover();
Result<std::vector<DiscoveredServer>> discover_at(const std::string& target, std::uint16_t port);

// Characters of the computer name an answer carries at most.
inline constexpr std::size_t kAnsweredNameMax = 64;

// The answer to a probe as a JSON text, its name cut to kAnsweredNameMax
// characters.
std::string discovery_answer(std::uint16_t port);

// Answers probes on HOST at tcp_port + 1 until stopped; binding failures
// are silent (the server then serves but cannot be discovered).
class DiscoveryResponder {
 public:
  DiscoveryResponder(const std::string& host, std::uint16_t tcp_port);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;
  // Ends the thread at once; idempotent.
  void stop();

 private:
  void run(std::uint16_t tcp_port);
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvel::net
