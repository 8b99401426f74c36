/*
 * Keeps a mutex-guarded set of busy keys, which each Hold joins on construction and leaves on
 * destruction.
 */
#include "app/net/server/request_gate.h"

#include <utility>

namespace orvel::net {

RequestGate::Hold::Hold(RequestGate& gate, std::string key, Deadline deadline)
    : gate_(gate), key_(std::move(key)) {
  std::unique_lock lock(gate_.mutex_);
  if (gate_.held_.contains(key_)) {
    ++gate_.waiting_;
    gate_.released_.wait_until(lock, deadline, [&] { return !gate_.held_.contains(key_); });
    --gate_.waiting_;
    if (gate_.held_.contains(key_)) return;
  }
  gate_.held_.insert(key_);
  held_ = true;
}

RequestGate::Hold::~Hold() {
  // A Hold that timed out must not erase the key, which another Hold still owns.
  if (!held_) return;
  {
    std::lock_guard g(gate_.mutex_);
    gate_.held_.erase(key_);
  }
  // Waiters for different keys share this condition variable, so waking just one could pick a
  // waiter whose key is still held.
  gate_.released_.notify_all();
}

bool RequestGate::held(const std::string& key) const {
  std::lock_guard g(mutex_);
  return held_.contains(key);
}

std::size_t RequestGate::waiting() const {
  std::lock_guard g(mutex_);
  return waiting_;
}

}  // namespace orvel::net
