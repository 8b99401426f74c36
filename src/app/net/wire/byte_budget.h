// A budget of bytes (or of requests) that the requests of a server share,
// such as the bodies it holds in memory while they arrive. Each sender,
// under a key the service knows it by, may hold at most PER_KEY bytes in at
// most CLAIMS_PER_KEY claims at once. Its claims are paid first from a
// RESERVE of its own, which no other key can take, and, when a claim does
// not fit there, from the POOL that every key shares. A claim is given back
// when its hold is dropped; the budget may end before its holds.
//
// A key's reserve is room kept for it, not memory set aside: only claims
// use memory. Give reserves only to keys that senders cannot make up (a
// paired device's id once its key has been shown, a phone's checked token),
// so that their number stays the number of paired senders.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orvel::net {

class ByteBudget {
 public:
  struct Shares {
    std::uint64_t per_key = 0;
    std::uint64_t pool = 0;
    std::uint64_t reserve = 0;
    unsigned claims_per_key = UINT32_MAX;
  };
  enum class Refusal {
    KeyBusy,  // the sender holds as many claims as it may
    KeyFull,  // the sender's own share would be passed
    AllFull,  // neither its reserve nor the shared pool has the room
  };

  explicit ByteBudget(const Shares& shares);
  // SIZE bytes for KEY, held until the returned hold is dropped.
  std::expected<std::shared_ptr<void>, Refusal> claim(const std::string& key,
                                                      std::uint64_t size) const;
  // Bytes held now from the shared pool, and in all, reserves included.
  std::uint64_t pool_held() const;
  std::uint64_t held() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvel::net
