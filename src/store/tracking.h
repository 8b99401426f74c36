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

// The same as the phones see it, for a walk over many projects: the
// project's rows read afresh and not kept beside the connection (kept rows
// and models would only push out those a user's window relies on, and never
// serve again), and the lines without their delays and active-baseline
// dates, which phones do not show.
Result<ProjectTracking> phone_tracking(sql::Connection& db, std::int64_t project_id, Day today);

}  // namespace orvel
