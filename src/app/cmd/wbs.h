// The commands on the WBS tree of a project built from scratch. Adding,
// renaming and moving a node touch no activity: they leave no undo step and
// no new schedule. Deleting a branch takes its activities with it: one undo
// step, recalculated; the page asks wbs_delete_info first and passes the
// activity count it showed, so that a changed branch is not deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/types/project.h"
#include "store/types/scratch.h"

namespace orvel {

struct AppState;

// Answers the new node's id.
Result<std::int64_t> wbs_add(AppState& state, std::int64_t project_id,
                             std::optional<std::int64_t> parent, std::string name,
                             std::optional<std::string> code);
Status wbs_update(AppState& state, std::int64_t project_id, std::int64_t id, std::string name,
                  std::string code);
Status wbs_move(AppState& state, std::int64_t project_id, std::int64_t id,
                std::optional<std::int64_t> parent, std::uint64_t index);
Result<WbsDeleteInfo> wbs_delete_info(AppState& state, std::int64_t project_id, std::int64_t id);
Result<EditResult> wbs_delete(AppState& state, std::int64_t project_id, std::int64_t id,
                              std::int64_t confirmed_activities);

}  // namespace orvel
