// The nonces of the sealed requests each paired computer sent lately, kept
// so that a request captured on the way and sent again is refused, in this
// run of the program and after a restart: every record is also appended to
// a file of the data folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvel::net {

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

// The nonces of every computer, and the file they are also appended to.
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

// The file of the data folder the nonces are kept in.
inline constexpr std::string_view kNonceFile = "net_nonces";

// What the log says of a request's nonce.
enum class NonceSeen {
  kNew,   // recorded now: the request may run
  kSeen,  // recorded before: a request sent again
  kOld,   // older than the requests the log let go of: it may be one of them
};

// Records NONCE of DEVICE in STORE, valid until UNTIL_MS, unless it was seen
// before, in this run of the program or an earlier one. STORE is read from
// FILE first when it was read from another (or from none). Entries past
// their time are dropped as the log grows, and the file is written anew,
// floors included, when most of its records are gone. The record is in FILE
// before this returns kNew.
NonceSeen remember_nonce_in(NonceStore& store, const std::filesystem::path& file,
                            const std::string& device, std::string_view nonce,
                            std::uint64_t until_ms, std::uint64_t now_ms);

}  // namespace orvel::net
