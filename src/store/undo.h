// Undo snapshots: the whole editable state of one project as one compact JSON
// text with sorted keys: the project row less its identity and bookkeeping
// columns, and the project's table dumps of `prj_wbs`, `prj_activities`,
// `prj_relations` and `prj_progress`. Stored schedule results are not part
// of it; a restore recomputes them.
//
// Column lists follow the live schema at capture and at restore, so a
// snapshot taken under an older schema still restores: columns it lacks take
// their defaults, columns the tables no longer have are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// The snapshot of a live project.
Result<std::string> capture_undo_snapshot(sql::Connection& db, std::int64_t project_id);

// The `calendar_id` of the snapshot's project object: the calendar a restore
// puts the project on. None when the snapshot names none (or cannot be read
// that far). Reads the project object only, at the start of the text.
std::optional<std::int64_t> snapshot_calendar_id(std::string_view snapshot);

// Makes the project's row and four tables equal to the snapshot in one
// transaction (all or nothing), without recalculating.
Status apply_undo_snapshot(sql::Connection& db, std::int64_t project_id, std::string_view snapshot);

// apply_undo_snapshot and the recomputed stored schedule results, in one
// transaction: a failing recalculation takes the restore back too.
Status restore_undo_snapshot(sql::Connection& db, std::int64_t project_id,
                             std::string_view snapshot);

}  // namespace orvel
