// The progress picture of one project at a status date: the project scheduled
// afresh in memory, each activity graded by the engine against what was
// recorded on site, with its labels, actuals, delay and active-baseline dates.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "store/types/tracking.h"

namespace orvel {

// Tracks a live project of either kind at its data date, or at `today` when
// it has none. Lines are ordered by planned start, then planned finish, and
// otherwise keep the engine's order. Writes nothing; stored results are not
// read.
Result<ProjectTracking> load_tracking(sql::Connection& db, std::int64_t project_id, Day today);

// The same with the project's rows read afresh and nothing kept beside the
// connection: for a walk over many projects, where kept rows and models
// would only push out those a user's window relies on and never serve again.
Result<ProjectTracking> read_tracking_once(sql::Connection& db, std::int64_t project_id, Day today);

}  // namespace orvel
