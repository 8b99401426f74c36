// Limits password guessing at sign-in, per user name, in memory.
//
// After kFreeFailures wrong sign-ins for one name, each further attempt with
// that name is refused at once until a waiting time has passed: kFirstWait
// after the fifth failure, doubling with every failure after it, at most
// kLongestWait. A successful sign-in forgets the name. Names are compared as
// the sign-in compares them (trimmed, Latin letters without case), so the
// count cannot be escaped by changing case or adding spaces; unknown names
// count like known ones, so a refusal tells nothing about which names exist.
//
// The state lives only as long as the process. It never sleeps: a caller is
// told how long to wait and answers at once. Safe from any thread; the
// internal lock is held only for a look-up, never during a password check.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "store/types/user.h"

namespace orvel {

struct AppState;

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstWait{30};
  static constexpr std::chrono::seconds kLongestWait{3600};
  // Names remembered at once; past it the name whose last failure is oldest
  // is forgotten, so guessing at many names cannot grow memory without end.
  static constexpr std::size_t kMaxNames = 10000;

  // NOW gives the time (tests pass a clock of their own).
  explicit LoginThrottle(Now now = [] { return Clock::now(); }) : now_(std::move(now)) {}

  // Whole seconds (at least 1) before NAME may try again; none when it may try now.
  std::optional<std::int64_t> wait_seconds(std::string_view name);
  // Counts a wrong sign-in for NAME and starts or lengthens its wait.
  void failed(std::string_view name);
  // Forgets NAME after a successful sign-in.
  void succeeded(std::string_view name);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure{};
    Clock::time_point refused_until{};
  };
  void forget_oldest();

  Now now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> names_;
};

// The password check of every sign-in path, this computer's own and the
// office route's alike: a name that failed too often is refused at once with
// the time left to wait; otherwise one `authenticate`, whose wrong-password
// failure counts against the name and whose success forgets it.
Result<User> throttled_authenticate(AppState& state, std::string_view username,
                                    std::string_view password);

// The refusal shown while a name must wait SECONDS.
std::string login_wait_text(std::int64_t seconds);

// The key a name is counted under: trimmed, A-Z folded to a-z, at most 256 bytes.
std::string login_throttle_key(std::string_view name);

}  // namespace orvel
