// One run at a time for each paired computer and request id: a copy of a
// write that comes while the first still runs waits for it, then reads what
// it left; an ask about an id waits the same way. Nobody waits for ever: a
// wait ends at its deadline, and the waiter says the write still runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace orvel::net {

class RequestGate {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  class Hold {
   public:
    // Takes KEY once nobody holds it, or gives up at DEADLINE (held() false).
    Hold(RequestGate& gate, std::string key, Deadline deadline);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool held() const { return held_; }

   private:
    RequestGate& gate_;
    std::string key_;
    bool held_ = false;
  };
  // Whether KEY is held now (a run of it goes on); waits for nothing.
  bool held(const std::string& key) const;
  // How many requests wait for another's run of their id.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::size_t waiting_ = 0;
};

}  // namespace orvel::net
