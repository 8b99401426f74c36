// Undo and redo of a user's own steps on a project.
#include "app/cmd/undo.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/edit/undo_history.h"
#include "app/state.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/calendar_store.h"
#include "store/db.h"
#include "store/undo.h"

namespace orvel {

std::string nothing_to_undo(bool redo, std::optional<UndoEnd> ended) {
  if (!ended) return std::string(redo ? kNothingToRedo : kNoStepToUndo);
  std::string_view why;
  switch (*ended) {
    case UndoEnd::kOtherUser:
      if (!redo) return std::string(kNothingToUndo);
      why = "حد تاني عدّل المشروع بعدك";
      break;
    case UndoEnd::kSiteUpdate:
      why = "وصل تحديث للمشروع من موبايل الموقع";
      break;
    case UndoEnd::kSiteRevert:
      why = "اترجع تحديث من الموقع على المشروع";
      break;
    case UndoEnd::kDataDate:
      why = "اتغيّر تاريخ البيانات للمشروع";
      break;
    case UndoEnd::kWbs:
      why = "اتغيّر هيكل WBS للمشروع";
      break;
    case UndoEnd::kRestore:
      why = "اتسترجعت نسخة احتياطية";
      break;
    case UndoEnd::kCalendar:
      why = "اتحذف تقويم كان عليه المشروع";
      break;
    case UndoEnd::kBudget:
      why = "اتملت الذاكرة المخصّصة للتراجع";
      break;
  }
  return fill(redo ? "لا يوجد ما يُعاد ({} فانتهى سجل التراجع)"
                   : "لا يوجد ما يُتراجع عنه ({} فانتهى سجل التراجع)",
              {why});
}

std::string step_calendar_deleted(bool redo, std::string_view label) {
  return fill(redo ? "لا يمكن إعادة «{}»: التقويم الذي كان عليه المشروع بعدها حُذف، فأُزيلت "
                     "الخطوة وما بعدها من سجل التراجع"
                   : "لا يمكن التراجع عن «{}»: التقويم الذي كان عليه المشروع قبلها حُذف، "
                     "فأُزيلت الخطوة وما قبلها من سجل التراجع",
              {escape_direction_controls(label)});
}

std::string step_not_last(bool redo, std::string_view label) {
  return fill(redo ? "لم يُعَد شيء: الخطوة التي تُعاد تغيّرت قبل أن يصل طلبك (ربما من جهاز آخر)، "
                     "والتي تُعاد الآن «{}» — اضغط «إعادة» مرة أخرى إن أردت إعادتها"
                   : "لم يُتراجع عن شيء: سُجّلت خطوة أحدث من التي كانت ظاهرة قبل أن يصل طلبك "
                     "(ربما من جهاز آخر)، وآخر خطوة الآن «{}» — اضغط «تراجع» مرة أخرى إن أردت "
                     "التراجع عنها",
              {escape_direction_controls(label)});
}

Result<EditResult> undo_redo(AppState& state, std::int64_t project_id, bool redo,
                             std::optional<std::int64_t> shown) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  const std::pair<std::int64_t, std::int64_t> key{user.id, project_id};
  auto from_list = [redo](UndoHistory& h) -> std::deque<UndoStep>& {
    return redo ? h.redo : h.undo;
  };

  UndoStep step;
  {
    ORVEL_ASSIGN(auto map, state.undo_history.lock());
    UndoHistory& history = (*map)[key];
    std::deque<UndoStep>& list = from_list(history);
    if (list.empty()) {
      // The step the button showed was emptied from the list by a change
      // of the user's own, made elsewhere before this request came.
      if (redo && shown && !history.redo_ended) return fail(std::string(kRedoStepGone));
      return fail(nothing_to_undo(redo, redo ? history.redo_ended : history.undo_ended));
    }
    if (shown && list.back().id != *shown) return fail(step_not_last(redo, list.back().label));
    step = std::move(list.back());
    list.pop_back();
  }
  auto put_back = [&] {
    if (auto map = state.undo_history.lock()) from_list((**map)[key]).push_back(std::move(step));
  };
  // A step whose calendar is gone (deleted, its id perhaps taken by a later
  // calendar) is refused and stays removed.
  if (!step.calendar_deleted && step.calendar_id) {
    Status there = require_calendar(*db, *step.calendar_id);
    if (!there && there.error() != kCalendarMissing) {
      put_back();
      return fail(std::move(there).error());
    }
    step.calendar_deleted = !there;
  }
  if (step.calendar_deleted) {
    // Every step below it on its list was taken before its change, so each
    // would take that change back with its own: the list ends here. The
    // other list's steps come after this one and keep its change.
    if (auto map = state.undo_history.lock()) {
      UndoHistory& history = (**map)[key];
      from_list(history).clear();
      (redo ? history.redo_ended : history.undo_ended) = UndoEnd::kCalendar;
    }
    return fail(step_calendar_deleted(redo, step.label));
  }

  // The restore, its audit row and its schedule are one change: when any of
  // them fails the project stays as it was and the step goes back where it
  // came from, ready to be tried again.
  auto restore = [&]() -> Result<EditResult> {
    ORVEL_ASSIGN(std::string present, capture_undo_snapshot(*db, project_id));
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
    ORVEL_TRY(apply_undo_snapshot(*db, project_id, step.snapshot));
    ORVEL_TRY(audit(*db, user.id, redo ? "redo" : "undo", "project", std::to_string(project_id),
                    step.label));
    ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, project_id));
    UndoStep moved = make_undo_step(step.label, std::move(present));
    moved.id = step.id;  // the same change, now to be taken back the other way
    // The step moves to the other list in the same breath as the commit.
    ORVEL_ASSIGN(auto map, state.undo_history.lock());
    ORVEL_TRY(tx.commit());
    std::string message = redo ? "↷ أُعيد: " : "↶ تم التراجع عن: ";
    message += step.label;
    keep_undo_step(*map, key, !redo, std::move(moved));
    return EditResult{std::move(message), calc};
  };
  Result<EditResult> done = restore();
  if (!done) put_back();
  return done;
}

Result<UndoButtons> undo_buttons(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, current_user(state));
  ORVEL_ASSIGN(auto map, state.undo_history.lock());
  UndoButtons out;
  auto it = map->find({user.id, project_id});
  if (it == map->end()) return out;
  const UndoHistory& h = it->second;
  if (!h.undo.empty()) {
    out.undo = h.undo.back().label;
    out.undo_step = h.undo.back().id;
  } else if (h.undo_ended) {
    out.undo_refusal = nothing_to_undo(false, h.undo_ended);
  }
  if (!h.redo.empty()) {
    out.redo = h.redo.back().label;
    out.redo_step = h.redo.back().id;
  } else if (h.redo_ended) {
    out.redo_refusal = nothing_to_undo(true, h.redo_ended);
  }
  return out;
}

Result<UndoState> undo_state(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(UndoButtons buttons, undo_buttons(state, project_id));
  return UndoState{std::move(buttons.undo), std::move(buttons.redo)};
}

namespace {

constexpr CommandRow kRows[] = {
    command<&undo_redo>("undo_redo", kOffice, kSync, kWrites, "projectId", "redo", "step"),
    command<&undo_buttons>("undo_state", kOffice, kSync, kReads, "projectId"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> undo_commands() { return kRows; }

}  // namespace orvel
