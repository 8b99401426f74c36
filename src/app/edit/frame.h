// The frame every command that edits one project runs in: writer gate,
// database lock, project check, undo snapshot, the change, undo step and
// recalculation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

enum class EditGuard { kNone, kBeforeSnapshot, kAfterSnapshot };

// Runs `change`, which answers the step's message (its audit rows are the
// store's), and answers the message with the new schedule's summary.
Result<EditResult> edit_frame(AppState& state, std::int64_t project_id, EditGuard guard,
                              const std::function<Result<std::string>(sql::Connection&)>& change);

}  // namespace orvel
