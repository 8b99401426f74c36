// The engine input of a project built from scratch: its stored activities and
// enabled links as a free network, scheduled from the project's start date.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model_schedule.h"

namespace orvel {

// Schedules a scratch project's network; the result carries the start date,
// and its footing fields stay 0 and false. Does not check the project's kind.
// Reads only, so it may run inside or outside a transaction.
Result<ModelSchedule> compute_scratch_schedule(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
