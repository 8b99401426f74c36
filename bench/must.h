// For benchmarks: set-up steps that cannot fail in a sound build. A failure
// prints its text and stops the program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

namespace orvel::bench {

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// The value of a Result (nothing for a Status), or the program stops.
template <class R>
auto must(R r) {
  if (!r) die(r.error());
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

}  // namespace orvel::bench
