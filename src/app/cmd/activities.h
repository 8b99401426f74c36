// The commands that change one project's activities by hand, and the
// read-only list of its departures from the template.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/types/activity.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kDurationRange =
    "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً";

Result<CalcSummary> set_duration(AppState& state, std::int64_t project_id, std::string act_id,
                                 std::optional<double> dur);
Result<CalcSummary> resize_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                    std::int64_t finish);
Result<EditResult> add_activity(AppState& state, std::int64_t project_id, NewActivity activity);
Result<EditResult> edit_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                 std::optional<std::string> name,
                                 std::optional<std::string> department,
                                 std::optional<std::string> executor, bool reset);
Result<EditResult> cancel_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                   bool cancelled);
Result<EditResult> remove_activity(AppState& state, std::int64_t project_id, std::string act_id);
Result<ProjectChanges> project_changes(AppState& state, std::int64_t project_id);

}  // namespace orvel
