// The commands that walk a user's undo history of a project.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kNothingToUndo =
    "لا يوجد ما يُتراجع عنه (أو حد تاني عدّل المشروع بعدك)";
inline constexpr std::string_view kNothingToRedo = "لا يوجد ما يُعاد";

Result<EditResult> undo_redo(AppState& state, std::int64_t project_id, bool redo);
Result<UndoState> undo_state(AppState& state, std::int64_t project_id);

}  // namespace orvel
