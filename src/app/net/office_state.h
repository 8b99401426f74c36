// The office side's process-wide state: whether the office server runs and
// on which port, its last start failure, the remote sessions, the pairing
// code, when each paired computer was last recorded as seen and the request
// nonces seen lately. Each member has its own lock and no code path holds
// two of them at once. Only the nonces are also written to disk.
#pragma once

#include <array>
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

// A request's nonce, its 12 bytes as they came.
using Nonce = std::array<char, 12>;
struct NonceHash {
  std::size_t operator()(const Nonce& n) const noexcept {
    return std::hash<std::string_view>()(std::string_view(n.data(), n.size()));
  }
};

// The nonces of one computer's recent requests, each kept until the clock
// window would refuse that request anyway (to the second after, rounded up).
// A busy computer sends thousands of requests within the window: each entry
// is kept small, and at most kMaxNonces are kept. Past that the half that
// would be kept the shortest is dropped, and from then on every request that
// would not have outlived them is refused as seen, since it may be one of
// them (a request sent that long before all the others).
struct NonceLog {
  static constexpr std::size_t kMaxNonces = 1u << 16;
  std::unordered_map<Nonce, std::uint32_t, NonceHash> until_s;
  std::size_t sweep_at = 1024;
  // Requests kept until this second or before are refused.
  std::uint32_t floor_s = 0;
};

// The nonces of every computer, and the file in the data folder they are
// also appended to, so that a request captured before a restart of the
// program is still refused after it.
struct NonceStore {
  NonceStore() = default;
  NonceStore(const NonceStore&) = delete;
  NonceStore& operator=(const NonceStore&) = delete;
  ~NonceStore();

  std::unordered_map<std::string, NonceLog> devices;
  std::filesystem::path file;  // the file `devices` was read from; empty before the first use
  int fd = -1;                 // that file, open for appending
  std::size_t records = 0;     // records in the file
  std::size_t compact_at = 4096;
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
  PoisonableLock<NonceStore> nonces;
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

// Records NONCE of DEVICE, valid until UNTIL_MS; false when it was seen
// before (a replayed request), in this run of the program or an earlier one.
// Entries past their time are dropped as the log grows. The record goes to
// the file `kNonceFile` of the data folder before the request may run.
inline constexpr std::string_view kNonceFile = "net_nonces";
bool remember_nonce(const std::string& device, std::string nonce, std::uint64_t until_ms,
                    std::uint64_t now_ms);

}  // namespace orvel::net
