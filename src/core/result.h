// The error model: every fallible operation returns its value or one
// user-facing text, passed up unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvel {

template <class T>
using Result = std::expected<T, std::string>;

// An operation that only succeeds or fails.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

}  // namespace orvel

// Evaluates EXPR (a Result); on error returns that error from the enclosing
// function, otherwise yields nothing. For Result<void> and for discarding a value.
#define ORVEL_TRY(expr)                                                       \
  do {                                                                        \
    auto orvel_try_r_ = (expr);                                               \
    if (!orvel_try_r_) return ::orvel::fail(std::move(orvel_try_r_).error()); \
  } while (0)

// Declares VAR (a declaration such as `std::string name` or `auto st`) from
// the value of EXPR (a Result), or returns its error.
#define ORVEL_CONCAT_INNER_(a, b) a##b
#define ORVEL_CONCAT_(a, b) ORVEL_CONCAT_INNER_(a, b)
#define ORVEL_ASSIGN(var, expr) \
  ORVEL_ASSIGN_IMPL_(ORVEL_CONCAT_(orvel_assign_r_, __COUNTER__), var, expr)
#define ORVEL_ASSIGN_IMPL_(tmp, var, expr)                \
  auto tmp = (expr);                                      \
  if (!tmp) return ::orvel::fail(std::move(tmp).error()); \
  var = std::move(*tmp)
