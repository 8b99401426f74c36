// Catch-up options of a late template-made project: single changes that each
// bring the finish forward, measured by rescheduling the project in memory
// with the change, and a combined plan of up to five of them. Nothing is
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"
#include "store/projects.h"
#include "store/types/recovery.h"

namespace orvel {

// (activity id, new duration in working days).
using DurationChanges = std::vector<std::pair<std::string, std::int64_t>>;
// (position in the model's relation list, start-to-start lag).
using LinkChanges = std::vector<std::pair<std::size_t, std::int64_t>>;

// The finish of the model scheduled with the changes, or none when the engine
// refuses it. The model is changed only while the schedule runs and is given
// back as it came.
std::optional<Day> reschedule_variant(ProjectModel& pm, const DurationChanges& durations,
                                      const LinkChanges& links);

// Requests, payments, approvals, inspections, permits and the like are
// never shortened or overlapped.
bool is_paperwork_activity(std::string_view name);

// The options, best first (at most 12), the plan and how many trial
// schedules were run. Scratch projects are refused.
Result<RecoveryPlan> compute_recovery_options(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
