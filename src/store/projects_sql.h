// Small helpers shared by the project and template store files.
#pragma once

#include <utility>

#include "core/result.h"

// Assigns the value of EXPR (a Result) to an existing LVALUE (a member, an
// element), or returns its error from the enclosing function.
#define ORVEL_SET(lvalue, expr)                                              \
  do {                                                                       \
    auto orvel_set_r_ = (expr);                                              \
    if (!orvel_set_r_) return ::orvel::fail(std::move(orvel_set_r_).error()); \
    (lvalue) = std::move(*orvel_set_r_);                                     \
  } while (0)

#define ORVEL_LET_CAT2(a, b) a##b
#define ORVEL_LET_CAT(a, b) ORVEL_LET_CAT2(a, b)
#define ORVEL_LET_IMPL(decl, expr, tmp)                    \
  auto tmp = (expr);                                       \
  if (!tmp) return ::orvel::fail(std::move(tmp).error()); \
  decl = std::move(*tmp)

// Declares DECL ("Type name") from the value of EXPR (a Result), or returns
// its error from the enclosing function.
#define ORVEL_LET(decl, expr) ORVEL_LET_IMPL(decl, expr, ORVEL_LET_CAT(orvel_let_r_, __COUNTER__))
