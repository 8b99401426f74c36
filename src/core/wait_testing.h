// For tests that wait for something another thread or process brings
// about: they ask for the event itself (a counter, a reply, a state they can
// read) again and again, never sleep a fixed time, and give up only after a
// deadline a loaded 2-core machine meets. The test asserts after the wait.
#pragma once

#include <chrono>
#include <thread>

namespace orvel::testing_support {

inline constexpr std::chrono::seconds kEventDeadline{60};

// Asks DONE until it answers true or LIMIT has passed; whether it did.
template <class Done>
bool wait_until(Done&& done, std::chrono::steady_clock::duration limit = kEventDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvel::testing_support
