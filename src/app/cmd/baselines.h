// The commands that keep a project's baselines (save, list, rename, delete,
// choose the active one; every change answers the project's baseline list
// read again after it) and its what-if scenarios: full copies of a live
// project, linked to it, on which changes are tried without touching the
// project; promoting one makes it an ordinary project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

using BaselineList = std::vector<BaselineInfo>;

Result<BaselineList> save_baseline(AppState& state, std::int64_t project_id, std::string name);
Result<BaselineList> list_baselines(AppState& state, std::int64_t project_id);
Result<BaselineList> rename_baseline(AppState& state, std::int64_t project_id,
                                     std::int64_t baseline_id, std::string name);
Result<BaselineList> delete_baseline(AppState& state, std::int64_t project_id,
                                     std::int64_t baseline_id);
Result<BaselineList> set_active_baseline(AppState& state, std::int64_t project_id,
                                         std::optional<std::int64_t> baseline_id);

// The scenario "{code}-S{n}" of the project, made the acting user's, with its
// schedule; nothing of it stays when any step fails.
Result<CalcSummary> create_scenario(AppState& state, std::int64_t project_id, std::string name);
Status promote_scenario(AppState& state, std::int64_t project_id);

}  // namespace orvel
