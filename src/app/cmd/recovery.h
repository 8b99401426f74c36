// How a late project could catch up: options measured by rescheduling it in
// memory, and a combined plan. Reads only.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "store/types/recovery.h"

namespace orvel {

struct AppState;

Result<RecoveryPlan> recovery_options(AppState& state, std::int64_t project_id);

}  // namespace orvel
