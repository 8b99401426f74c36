// The commands that walk a user's undo history of a project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/edit/undo_history.h"
#include "core/json/record.h"
#include "core/result.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kNothingToUndo =
    "لا يوجد ما يُتراجع عنه (أو حد تاني عدّل المشروع بعدك)";
inline constexpr std::string_view kNothingToRedo = "لا يوجد ما يُعاد";
// The same words without the blame: nothing was ever there to undo, or the
// user's own undos took every step left.
inline constexpr std::string_view kNoStepToUndo =
    kNothingToUndo.substr(0, kNothingToUndo.find(" ("));

// What the undo and redo buttons offer (the command "undo_state"): the
// labels of the steps they would take back and, where there is none because
// something ended the history, the refusal that says what.
struct UndoButtons {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
  std::optional<std::string> undo_refusal;
  std::optional<std::string> redo_refusal;
};
ORVEL_JSON_RECORD(UndoButtons, field("undo", &T::undo), field("redo", &T::redo),
                  field("undo_refusal", &T::undo_refusal), field("redo_refusal", &T::redo_refusal))

Result<EditResult> undo_redo(AppState& state, std::int64_t project_id, bool redo);
Result<UndoButtons> undo_buttons(AppState& state, std::int64_t project_id);
// The labels alone.
Result<UndoState> undo_state(AppState& state, std::int64_t project_id);

// The refusal of an undo (or a redo) with an empty list, naming only what
// emptied it: kNoStepToUndo (kNothingToRedo) when the user's own steps did
// or nothing did; kNothingToUndo for an undo after another user's step.
std::string nothing_to_undo(bool redo, std::optional<UndoEnd> ended);

// The refusal of a step whose calendar was deleted; the step is gone, and
// with it every step below it on its list.
std::string step_calendar_deleted(bool redo, std::string_view label);

}  // namespace orvel
