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
// A redo of the step the button showed, when a change of the user's own
// made elsewhere emptied the redo list before the request came.
inline constexpr std::string_view kRedoStepGone =
    "لم يُعَد شيء: سُجّل تعديل جديد بعد التراجع قبل أن يصل طلبك (ربما من جهاز آخر)، فلم يعد "
    "هناك ما يُعاد";
// The same words without the blame: nothing was ever there to undo, or the
// user's own undos took every step left.
inline constexpr std::string_view kNoStepToUndo =
    kNothingToUndo.substr(0, kNothingToUndo.find(" ("));

// What the undo and redo buttons offer (the command "undo_state"): the
// labels of the steps they would take back and their ids (UndoStep::id),
// which a button's click hands back to undo_redo; where there is none
// because something ended the history, the refusal that says what.
struct UndoButtons {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
  std::optional<std::string> undo_refusal;
  std::optional<std::string> redo_refusal;
  std::optional<std::int64_t> undo_step;
  std::optional<std::int64_t> redo_step;
};
ORVEL_JSON_RECORD(UndoButtons, field("undo", &T::undo), field("redo", &T::redo),
                  field("undo_refusal", &T::undo_refusal), field("redo_refusal", &T::redo_refusal),
                  field("undo_step", &T::undo_step), field("redo_step", &T::redo_step))

// Takes back the user's last step on the project (REDO: the last step taken
// back comes again). STEP, when given, is the id of the step the caller
// showed: when the list's last step is another (a change of the same user
// elsewhere came first, say), nothing is taken back and the refusal names
// the step that is last now. Without it the last step goes, whichever it is.
Result<EditResult> undo_redo(AppState& state, std::int64_t project_id, bool redo,
                             std::optional<std::int64_t> step = std::nullopt);
Result<UndoButtons> undo_buttons(AppState& state, std::int64_t project_id);
// The labels alone.
Result<UndoState> undo_state(AppState& state, std::int64_t project_id);

// The refusal of an undo (or a redo) with an empty list, naming only what
// emptied it: kNoStepToUndo (kNothingToRedo) when the user's own steps did
// or nothing did; kNothingToUndo for an undo after another user's step.
std::string nothing_to_undo(bool redo, std::optional<UndoEnd> ended);

// The refusal of an undo (redo) that names a step no longer last on its
// list; LABEL is the step last there now.
std::string step_not_last(bool redo, std::string_view label);

// The refusal of a step whose calendar was deleted; the step is gone, and
// with it every step below it on its list.
std::string step_calendar_deleted(bool redo, std::string_view label);

}  // namespace orvel
