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

// The file of the data folder the nonces are kept in.
inline constexpr std::string_view kNonceFile = "net_nonces";

// What the log says of a request's nonce.
enum class NonceSeen {
  kNew,   // recorded now: the request may run
  kSeen,  // recorded before: a request sent again
  kOld,   // older than the requests the log let go of: it may be one of them
};

// The nonces of every paired computer, and the file they are also appended
// to. Each nonce is kept until the clock window would refuse its request
// anyway (to the second after, rounded up). A busy computer sends thousands
// of requests within the window: each entry is kept small, and at most
// kMaxNonces are kept per computer. Past that the half that would be kept
// the shortest is let go, and from then on every request of that computer
// that would not have outlived them is refused as old, since it may be one
// of them (a request sent that long before all the others).
class NonceLog {
 public:
  static constexpr std::size_t kMaxNonces = 1u << 16;

  NonceLog() = default;
  NonceLog(NonceLog&& other) noexcept;
  NonceLog& operator=(NonceLog&& other) noexcept;
  ~NonceLog();

  // Records NONCE of DEVICE, valid until UNTIL_MS, unless it was seen
  // before, in this run of the program or an earlier one. The log is read
  // from FILE first when it was read from another (or from none). Entries
  // past their time are dropped as the log grows, and the file is written
  // anew, what was let go included, when most of its records are gone. The
  // record is in FILE before this returns kNew.
  NonceSeen remember(const std::filesystem::path& file, const std::string& device,
                     std::string_view nonce, std::uint64_t until_ms, std::uint64_t now_ms);

  // How many nonces of DEVICE are kept.
  std::size_t kept(const std::string& device) const;
  // Whether a request of DEVICE kept until UNTIL_MS would be refused as
  // older than those the log let go.
  bool refuses_as_old(const std::string& device, std::uint64_t until_ms) const;
  // Records in the file: one for each nonce taken, until it is written anew.
  std::size_t records() const { return records_; }

 private:
  // A request's nonce, its 12 bytes as they came.
  using Nonce = std::array<char, 12>;
  struct NonceHash {
    std::size_t operator()(const Nonce& n) const noexcept {
      return std::hash<std::string_view>()(std::string_view(n.data(), n.size()));
    }
  };
  // In the file, a record of this nonce keeps a computer's floor: no
  // request is sealed with it.
  static constexpr Nonce kFloorNonce{};

  // One computer's nonces, each with the second it is kept until.
  struct Device {
    std::unordered_map<Nonce, std::uint32_t, NonceHash> until_s;
    std::size_t sweep_at = 1024;
    // Requests kept until this second or before are refused.
    std::uint32_t floor_s = 0;
    // Drops the half of the entries that end first; later requests that
    // would end by then are refused.
    void drop_shortest_half();
  };

  void load(const std::filesystem::path& file, std::uint64_t now_ms);
  void compact(std::uint64_t now_ms);
  void append(std::string_view record);
  void open_for_append();
  void close_file();

  std::unordered_map<std::string, Device> devices_;
  std::filesystem::path file_;  // the file devices_ was read from; empty before the first use
  int fd_ = -1;                 // that file, open for appending
  std::size_t records_ = 0;
  std::size_t compact_at_ = 4096;
};

}  // namespace orvel::net
