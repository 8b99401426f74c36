// The replies to the writes linked computers sent lately, by request id. A
// write whose reply is lost on the way has an unknown outcome: the linked
// computer sends it again, sealed anew under the same id, and learns here
// whether it landed. Each id runs at most once; a request that comes again
// while the first still runs waits for its reply. Kept in memory only, and
// only a short while: the sessions the ids belong to end with the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvel::net {

// What the log keeps in place of a reply too large to keep: the write
// landed, and the screen shows it once it reads its data again.
inline constexpr std::string_view kReplyNotKept =
    "التعديل اتسجل على الجهاز الرئيسي، بس رده ضاع في السكة — اضغط «تحديث» عشان تشوفه";

class ReplyLog {
 public:
  struct Limits {
    std::size_t entries = 1024;          // replies kept at most
    std::uint64_t bytes = 16ull << 20;   // their bytes together, at most
    std::chrono::seconds keep{10 * 60};  // how long each is kept
  };

  ReplyLog() = default;
  explicit ReplyLog(Limits limits) : limits_(limits) {}
  ReplyLog(const ReplyLog&) = delete;
  ReplyLog& operator=(const ReplyLog&) = delete;

  // The reply to the request KEY: RUN's reply, RUN run now, when KEY is not
  // known; otherwise the reply kept when it ran, waited for while it runs.
  // KEY names the sender as well as the id, so that nobody else's request
  // is answered from another's reply. TOO_BIG is kept in place of a reply
  // larger than the log's bytes.
  std::string once(const std::string& key, const std::function<std::string()>& run,
                   std::string_view too_big);

  // Forgets every reply (the sessions they belong to have ended).
  void clear();
  // How many replies are kept, and their bytes.
  std::size_t kept() const;
  std::uint64_t kept_bytes() const;
  // How many requests wait for a reply still being made.
  std::size_t waiting() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    bool done = false;
    std::string reply;
  };
  struct Finished {
    std::string key;
    Clock::time_point at;
  };

  // Lets go of the replies past their time, then of the oldest while there
  // are more than the limits allow. Called with the lock held.
  void prune(Clock::time_point now);

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<Finished> order_;  // the replies kept, oldest first
  std::uint64_t bytes_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace orvel::net
