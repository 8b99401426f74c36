/*
 * Counts bytes against one per-key limit, a reserve for each key and a shared pool. A successful
 * claim raises the counters under the state's mutex and hands out a type-erased Claim, whose
 * destructor takes the same mutex and lowers them again. Budget and claims share ownership of the
 * state, so a claim can outlive the budget.
 */
#include "app/net/wire/byte_budget.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace orvel::net {

struct ByteBudget::State {
  std::mutex mutex;
  Shares shares;
  std::uint64_t pool_used = 0;
  std::uint64_t reserves_used = 0;
  struct Share {
    std::uint64_t bytes = 0;     // all its claims
    std::uint64_t reserved = 0;  // those paid from its reserve
    unsigned claims = 0;
  };
  std::unordered_map<std::string, Share> by_key;
};

namespace {

// SIZE bytes of KEY's share, paid from its reserve or from the pool, given
// back when it ends.
struct Claim {
  std::shared_ptr<ByteBudget::State> state;
  std::string key;
  std::uint64_t size = 0;
  bool from_reserve = false;

  ~Claim() {
    // This lock ends with the destructor's body, before the member that may be the last owner of
    // the state and its mutex is destroyed.
    std::lock_guard lock(state->mutex);
    auto give_back = [this](std::uint64_t& used) { used -= std::min(used, size); };
    give_back(from_reserve ? state->reserves_used : state->pool_used);
    auto it = state->by_key.find(key);
    if (it == state->by_key.end()) return;
    give_back(it->second.bytes);
    if (from_reserve) give_back(it->second.reserved);
    if (it->second.claims > 0) --it->second.claims;
    // The count of claims decides, not the bytes, since a claim of size 0 is still a claim.
    if (it->second.claims == 0) state->by_key.erase(it);
  }
};

// Whether SIZE more fits under CAP beside USED.
bool fits(std::uint64_t used, std::uint64_t size, std::uint64_t cap) {
  // Subtracting instead of adding keeps a huge SIZE from wrapping round: with cap 100 and used 60,
  // 40 fits and 41 does not.
  return size <= cap - std::min(cap, used);
}

}  // namespace

ByteBudget::ByteBudget(const Shares& shares) : state_(std::make_shared<State>()) {
  state_->shares = shares;
}

std::expected<std::shared_ptr<void>, ByteBudget::Refusal> ByteBudget::claim(
    const std::string& key, std::uint64_t size) const {
  std::lock_guard lock(state_->mutex);
  const Shares& shares = state_->shares;
  auto found = state_->by_key.find(key);
  // A copy, so that a refused key leaves no entry in the map.
  const State::Share share = found == state_->by_key.end() ? State::Share{} : found->second;
  if (share.claims >= shares.claims_per_key) return std::unexpected(Refusal::KeyBusy);
  if (!fits(share.bytes, size, shares.per_key)) return std::unexpected(Refusal::KeyFull);
  // A claim is never split: with a reserve of 20 and 15 of it used, a claim of 10 is paid wholly
  // from the pool.
  const bool from_reserve = fits(share.reserved, size, shares.reserve);
  if (!from_reserve && !fits(state_->pool_used, size, shares.pool))
    return std::unexpected(Refusal::AllFull);
  State::Share& kept = state_->by_key[key];
  kept.bytes += size;
  if (from_reserve) kept.reserved += size;
  ++kept.claims;
  (from_reserve ? state_->reserves_used : state_->pool_used) += size;
  auto claim = std::make_shared<Claim>();
  claim->state = state_;
  claim->key = key;
  claim->size = size;
  claim->from_reserve = from_reserve;
  return claim;
}

std::uint64_t ByteBudget::pool_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->pool_used;
}

std::uint64_t ByteBudget::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->pool_used + state_->reserves_used;
}

}  // namespace orvel::net
