// The office side's process-wide state: whether the office server runs and
// on which port, its last start failure, the remote sessions, the pairing
// code, when each paired computer was last recorded as seen, the request
// nonces seen lately and the writes running under their request ids. Each member has its
// own lock and no code path holds two of them at once. Only the nonces are
// also written to disk (nonce_log).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/net/server/nonce_log.h"
#include "app/net/server/request_gate.h"
#include "core/lock.h"

namespace orvel::net {

using SteadyTime = std::chrono::steady_clock::time_point;

// A remote user signed in through one paired computer.
struct OfficeSession {
  std::int64_t user_id = 0;
  // The computer that signed in: the token works only in its requests.
  std::string device;
  // When its last request came; a session idle for too long ends.
  SteadyTime last_used{};
  // The transfer files it uploaded or its commands wrote, and the files its
  // export commands made (canonical paths): the only files it may hand to a
  // command or download.
  std::set<std::string> files;
  // Its uploads still counted against its quota, with their sizes.
  std::map<std::string, std::uint64_t> uploads;
  bool uploading = false;  // one upload at a time
};

struct PairingCode {
  std::string code;  // 8 ASCII digits
  SteadyTime expires;
  std::uint32_t attempts = 0;
  // Tells a code apart from a later one with the same digits.
  std::uint64_t serial = 0;
};

struct RunningServer;  // the HTTP server and discovery responder of one start

struct ServerSlot {
  std::shared_ptr<RunningServer> server;
  std::uint16_t port = 0;
};

struct OfficeServerState {
  PoisonableLock<ServerSlot> server;
  PoisonableLock<std::optional<std::string>> last_error;
  PoisonableLock<std::unordered_map<std::string, OfficeSession>> sessions;
  PoisonableLock<std::optional<PairingCode>> pairing_code;
  PoisonableLock<std::unordered_map<std::string, SteadyTime>> sightings;
  PoisonableLock<NonceLog> nonces;
  RequestGate requests;
};

OfficeServerState& office_state();

struct ServerRunning {
  bool running = false;
  std::uint16_t port = 0;
};

// Whether the office server runs, and its port; not running when the lock
// is poisoned.
ServerRunning read_office_server_state();

// The time as paired computers' records show it: "YYYY-MM-DD HH:MM" of the
// UTC clock plus exactly 3 hours; a clock before 1970 counts as 1970-01-01
// 00:00 UTC.
std::string device_time_text();
std::string device_time_text_at(std::int64_t unix_seconds);

// Records NONCE of DEVICE in the program's nonce log, kept in the file
// `kNonceFile` of the data folder (see NonceLog::remember); seen when the log
// cannot tell.
NonceSeen remember_nonce(const std::string& device, std::string_view nonce, std::uint64_t until_ms,
                         std::uint64_t now_ms);

}  // namespace orvel::net
