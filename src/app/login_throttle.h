// Limits password guessing at sign-in, per user name and per source, in
// memory.
//
// A source is where the attempts come from: this computer itself, or one
// linked computer (named by its pairing, which a request cannot forge).
// Each (source, name) is counted on its own, so that a linked computer that
// guesses at a name holds back only itself: the same name still signs in at
// once on this computer and on every other linked one.
//
// After kFreeFailures wrong sign-ins for one name from one source, each
// further attempt of it is refused at once until a waiting time has passed:
// kFirstWait after the fifth failure, doubling with every failure after it,
// at most kLongestWait. A successful sign-in forgets the name for that
// source. Names are compared as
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

  // Whole seconds (at least 1) before NAME may try again from SOURCE; none
  // when it may try now.
  std::optional<std::int64_t> wait_seconds(std::string_view name,
                                           std::string_view source = kThisComputer);
  // Counts a wrong sign-in for NAME from SOURCE and starts or lengthens its wait.
  void failed(std::string_view name, std::string_view source = kThisComputer);
  // Forgets NAME for SOURCE after a successful sign-in there.
  void succeeded(std::string_view name, std::string_view source = kThisComputer);

  // The source of this computer's own sign-ins.
  static constexpr std::string_view kThisComputer = "";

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
// office route's alike: a name that failed too often from SOURCE is refused
// at once with the time left to wait; otherwise one sign-in, whose
// wrong-password failure counts against the name from SOURCE and whose
// success forgets it there. The database lock is held only to read the
// account and, after the password check, to write the outcome: never while
// the password is checked, so other users' commands go on meanwhile.
Result<User> throttled_authenticate(AppState& state, std::string_view source,
                                    std::string_view username, std::string_view password);

// The source of a linked computer's sign-ins: its pairing's device.
std::string linked_computer_source(std::string_view device);

// The refusal shown while a name must wait SECONDS.
std::string login_wait_text(std::int64_t seconds);

// The key a name is counted under: trimmed, A-Z folded to a-z, at most 256 bytes.
std::string login_throttle_key(std::string_view name);

}  // namespace orvel
