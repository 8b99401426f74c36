/*
 * Steps a project back and forth between stored snapshots, using an undo and a redo stack kept in
 * memory for each pair of user and project. push_undo_label adds a labelled snapshot; undo_redo
 * takes the newest step off one stack, restores its snapshot, recalculates the schedule and puts
 * the state it replaced on the other stack. The stacks sit behind the lock of state.undo_labels,
 * which undo_redo takes briefly, inside the database lock that it holds to the end.
 */
#include "app/undo_history.h"

#include <string>
#include <utility>

#include "app/gates.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/projects.h"
#include "store/undo.h"

namespace orvel {

namespace {

constexpr std::string_view kCheckMark = "✔ ";

// The user a pushed step belongs to: the forwarded user, else the linked
// main device's user, else the local sign-in (0 when none can be read).
std::int64_t acting_user_id(AppState& state) {
  // An active remote call wins over both local sources, so its step is filed under the forwarded
  // user even when somebody is signed in here.
  const RemoteCallContext remote = remote_call_context();
  if (remote.active) return remote.user_id;
  if (std::optional<User> linked = client_session_user()) return linked->id;
  auto session = state.session.lock();
  if (!session || !(*session)->has_value()) return 0;
  return (**session)->id;
}

// Repeated marks all go: "✔ ✔ Saved" becomes "Saved". The result still points into the caller's
// text and must not outlive it.
std::string_view strip_check_marks(std::string_view message) {
  while (message.starts_with(kCheckMark)) message.remove_prefix(kCheckMark.size());
  return message;
}

}  // namespace

Status require_template_project(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string kind, project_kind(db, project_id));
  if (kind == "scratch") return fail(std::string(kTemplateOnly));
  return ok();
}

CalcSummary summarize(std::int64_t project_id, const ModelSchedule& schedule) {
  CalcSummary s;
  s.project_id = project_id;
  s.activities = schedule.schedule.rows.size();
  for (const CpmRow& row : schedule.schedule.rows) s.critical += row.critical ? 1 : 0;
  s.duration_days = schedule.schedule.duration;
  s.start = schedule.start;
  s.finish = schedule.schedule.finish;
  return s;
}

Result<CalcSummary> recalc_and_store(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ModelSchedule schedule, recalc_project_results(db, project_id));
  return summarize(project_id, schedule);
}

void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot) {
  const std::int64_t user_id = acting_user_id(state);
  auto map = state.undo_labels.lock();
  if (!map) return;
  UndoMap& histories = **map;
  // The other users' snapshots of this project predate the new step, so restoring one would also
  // wipe out this user's edit. Their histories of other projects stay.
  std::erase_if(histories, [&](const auto& entry) {
    return entry.first.second == project_id && entry.first.first != user_id;
  });
  UndoLabels& mine = histories[{user_id, project_id}];
  // Making room before the push keeps the stack at kUndoLimit steps at most; the oldest one is
  // lost.
  if (mine.undo.size() >= kUndoLimit) mine.undo.pop_front();
  mine.undo.push_back({std::string(strip_check_marks(message)), std::move(snapshot)});
  // Redo steps lead on from the state before this edit, so they no longer fit.
  mine.redo.clear();
}

void forget_undo_history(AppState& state) {
  if (auto map = state.undo_labels.lock()) (*map)->clear();
}

Result<EditResult> undo_redo(AppState& state, std::int64_t project_id, bool redo) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  const std::pair<std::int64_t, std::int64_t> key{user.id, project_id};
  // One body serves both directions, the two lambdas swapping source and target. The references
  // they return may only be used while the map lock is held.
  auto from_list = [redo](UndoLabels& h) -> std::deque<UndoStep>& { return redo ? h.redo : h.undo; };
  auto to_list = [redo](UndoLabels& h) -> std::deque<UndoStep>& { return redo ? h.undo : h.redo; };

  UndoStep step;
  {
    ORVEL_ASSIGN(auto map, state.undo_labels.lock());
    std::deque<UndoStep>& list = from_list((*map)[key]);
    if (list.empty()) return fail(std::string(redo ? kNothingToRedo : kNothingToUndo));
    // Taken off under the map lock, so no second call can pick the same step.
    step = std::move(list.back());
    list.pop_back();
  }
  // Puts the step back where it came from after a failed restore.
  auto put_back = [&] {
    if (auto map = state.undo_labels.lock()) from_list((**map)[key]).push_back(std::move(step));
  };

  // Has to be read before the restore: it is both the way back after a failed calculation and the
  // snapshot of the opposite step.
  ORVEL_ASSIGN(std::string present, capture_undo_snapshot(*db, project_id));
  if (Status applied = apply_undo_snapshot(*db, project_id, step.snapshot); !applied) {
    put_back();
    return fail(std::move(applied).error());
  }
  // The restored data is only kept once its schedule has been stored: a
  // failed calculation brings the project back to where it was, so a failure
  // never leaves the data changed.
  Result<CalcSummary> first = recalc_and_store(*db, project_id);
  // Results of the way back are dropped, so the caller hears of the calculation that failed first.
  if (!first) {
    (void)apply_undo_snapshot(*db, project_id, present);
    (void)recalc_project_results(*db, project_id);
    put_back();
    return fail(std::move(first).error());
  }
  {
    ORVEL_ASSIGN(auto map, state.undo_labels.lock());
    // The label travels with the step while the snapshot changes: undoing "Add task" files the
    // state with the task under redo, and redoing it files the state without the task under undo.
    to_list((*map)[key]).push_back({step.label, std::move(present)});
  }
  ORVEL_TRY(audit(*db, user.id, redo ? "redo" : "undo", "project", std::to_string(project_id),
                  step.label));
  std::string message = redo ? "↷ أُعيد: " : "↶ تم التراجع عن: ";
  message += step.label;
  // Nothing has changed the schedule since the calculation above.
  return EditResult{std::move(message), *first};
}

Result<UndoState> undo_state(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, current_user(state));
  ORVEL_ASSIGN(auto map, state.undo_labels.lock());
  UndoState out;
  // A lookup with find, since operator[] would add an empty history for each project merely looked
  // at.
  auto it = map->find({user.id, project_id});
  if (it == map->end()) return out;
  if (!it->second.undo.empty()) out.undo = it->second.undo.back().label;
  if (!it->second.redo.empty()) out.redo = it->second.redo.back().label;
  return out;
}

}  // namespace orvel
