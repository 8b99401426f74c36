// The commands that follow a project on site: actual dates and progress,
// delay causes, the data date, the tracking view, and the crew capacities of
// the page's crew planner. Progress and delays are undoable steps but do not
// reschedule; tracking is graded when it is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/types/tracking.h"

namespace orvel {

struct AppState;

// Crew capacities by the page's crew key.
using CrewCaps = std::map<std::string, std::uint32_t>;

Status set_actual(AppState& state, std::int64_t project_id, std::string act_id,
                  std::optional<std::int64_t> start, std::optional<std::int64_t> finish,
                  std::optional<double> pct);
Status set_delay(AppState& state, std::int64_t project_id, std::string act_id,
                 std::optional<std::string> cause, std::optional<std::string> note);
Status set_data_date(AppState& state, std::int64_t project_id, std::int64_t date);
Result<ProjectTracking> project_tracking(AppState& state, std::int64_t project_id,
                                         std::int64_t today);
Result<CrewCaps> crew_caps_get(AppState& state);
// Keeps the entries with a key that is not blank and 1 to 50 crews.
Status crew_caps_set(AppState& state, CrewCaps caps);

// The audit spelling of an optional number: None, or Some(x) with x the
// shortest decimal that reads back, ".0" on whole values and the exponent
// form below 0.0001 (1e-5).
std::string debug_optional(const std::optional<double>& value);

}  // namespace orvel
