// Baselines: named, frozen copies of a project's stored schedule results,
// one of which may be the project's active baseline (`projects.baseline_id`).
//
// The baselines block carries a project's baselines as JSON, so that a copy
// or an imported project keeps its saved schedules and its active choice:
//   [{"active":true,"created_at":"...","data_date":null,"finish":46100,
//     "name":"...","rows":[["A100",46030,46035,5],...],"start":46030},...]
// one object per baseline, oldest first, rows ordered by activity id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/project.h"
#include "store/types/tracking.h"

namespace orvel {

// The id of the project's active baseline; none when the project row is
// missing or names none. Removed projects are not skipped.
Result<std::optional<std::int64_t>> active_baseline_id(sql::Connection& db,
                                                       std::int64_t project_id);

// The project's baselines, oldest first (ascending id), each with its row
// count and whether it is the active one. An unknown project gives none.
Result<std::vector<BaselineInfo>> list_project_baselines(sql::Connection& db,
                                                         std::int64_t project_id);

// Saves the project's stored results (calculated first when it has none)
// under a trimmed name of at most 60 characters, unique in the project, and
// makes it the active baseline; answers its id.
Result<std::int64_t> insert_baseline(sql::Connection& db, std::int64_t project_id,
                                     std::string_view name, std::optional<std::int64_t> creator);

// Fails with "الـ Baseline غير موجود" unless the baseline is the project's.
Status require_project_baseline(sql::Connection& db, std::int64_t project_id,
                                std::int64_t baseline_id);

Status rename_project_baseline(sql::Connection& db, std::int64_t project_id,
                               std::int64_t baseline_id, std::string_view name);

// Deletes a baseline with its rows; the project keeps no active baseline when
// it was the one.
Status delete_project_baseline(sql::Connection& db, std::int64_t project_id,
                               std::int64_t baseline_id);

// Makes the baseline the active one; none clears the choice.
Status set_project_baseline(sql::Connection& db, std::int64_t project_id,
                            std::optional<std::int64_t> baseline_id);

// The active baseline with its lines by activity id (start, finish).
struct ActiveBaseline {
  BaselineInfo info;
  std::unordered_map<std::string,
                     std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>
      lines;
};

// The project's active baseline; none when it names none, or names a
// baseline that is not the project's.
Result<std::optional<ActiveBaseline>> load_active_baseline(sql::Connection& db,
                                                           std::int64_t project_id);

// Puts the active baseline's dates beside the schedule's rows and its header
// into the view; without an active baseline the view stays as it was.
Status attach_active_baseline(sql::Connection& db, std::int64_t project_id, ProjectSchedule& view);

// Puts the recorded delay cause and note and the active baseline's dates
// beside the tracking lines; the view's baseline becomes the active one, or
// none.
Status attach_delays_and_baseline(sql::Connection& db, std::int64_t project_id,
                                  ProjectTracking& view);

// The baselines block of the project.
Result<json::Value> load_baselines_for_export(sql::Connection& db, std::int64_t project_id);

// Recreates the baselines of a block in the project under new ids and makes
// the last element marked active the project's active baseline (none when no
// element is). A block that is not an array creates nothing. Opens no
// transaction: the caller's makes it all-or-nothing.
Status import_baselines(sql::Connection& db, std::int64_t project_id, const json::Value& block);

// Copies every baseline of one project to another; the target's active
// baseline becomes the copy of the source's.
Status copy_baselines(sql::Connection& db, std::int64_t source_id, std::int64_t target_id);

}  // namespace orvel
