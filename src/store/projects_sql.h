// Small helpers shared by the project and template store files.
#pragma once

#include <utility>

#include "core/result.h"
#include "core/sqlite.h"

// Assigns the value of EXPR (a Result) to an existing LVALUE (a member, an
// element), or returns its error from the enclosing function.
#define ORVEL_SET(lvalue, expr)                                              \
  do {                                                                       \
    auto orvel_set_r_ = (expr);                                              \
    if (!orvel_set_r_) return ::orvel::fail(std::move(orvel_set_r_).error()); \
    (lvalue) = std::move(*orvel_set_r_);                                     \
  } while (0)

namespace orvel::sql {

// Steps through every row of a bound statement, calling `read(st)` (which
// returns a Status) for each; the first failure ends it.
template <class F>
Status for_each_row(Statement& st, F&& read) {
  for (;;) {
    auto has_row = st.step();
    if (!has_row) return fail(std::move(has_row).error());
    if (!*has_row) return ok();
    ORVEL_TRY(read(st));
  }
}

}  // namespace orvel::sql
