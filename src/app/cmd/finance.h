// The finance commands: read a project's parties and payments, and replace
// them as a whole.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "store/types/finance.h"

namespace orvel {

struct AppState;

Result<Finance> finance_get(AppState& state, std::int64_t project_id);
Result<Finance> finance_save(AppState& state, std::int64_t project_id, Finance finance);

}  // namespace orvel
