// The commands of projects built from scratch: creating one, its view, and
// its activities added, changed, deleted and resized (each one undo step,
// recalculated). Their links go through the relation commands, their WBS
// tree through app/cmd/wbs.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "store/types/activity.h"
#include "store/types/project.h"
#include "store/types/scratch.h"

namespace orvel {

struct AppState;

// The new project made the acting user's and scheduled, in one transaction:
// a refusal at any step leaves nothing behind.
Result<CalcSummary> create_scratch_project(AppState& state, NewScratchInput input);
Result<ScratchView> scratch_view(AppState& state, std::int64_t project_id);
Result<EditResult> scratch_add_activity(AppState& state, std::int64_t project_id,
                                        ScratchActivityInput activity);
Result<EditResult> scratch_update_activity(AppState& state, std::int64_t project_id,
                                           std::string act_id, ScratchActivityInput activity);
Result<EditResult> scratch_delete_activity(AppState& state, std::int64_t project_id,
                                           std::string act_id);
Result<EditResult> scratch_resize(AppState& state, std::int64_t project_id, std::string act_id,
                                  std::int64_t finish);

}  // namespace orvel
