#include "app/edit/undo_history.h"

#include <optional>
#include <string>
#include <utility>

#include "app/dispatch/gates.h"
#include "app/state.h"
#include "store/undo.h"

namespace orvel {

namespace {

constexpr std::string_view kCheckMark = "✔ ";

// The user a pushed step belongs to: the forwarded user, else the linked
// main device's user, else the local sign-in (0 when none can be read).
std::int64_t acting_user_id(AppState& state) {
  const RemoteCallContext remote = remote_call_context();
  if (remote.active) return remote.user_id;
  if (std::optional<User> linked = client_session_user()) return linked->id;
  auto session = state.session.lock();
  if (!session || !(*session)->has_value()) return 0;
  return (**session)->id;
}

// Empties a history for CAUSE. A list that was empty already keeps what
// emptied it before: that is still why it holds nothing.
void end_history(UndoHistory& history, UndoEnd cause) {
  if (!history.undo.empty()) {
    history.undo.clear();
    history.undo_ended = cause;
  }
  if (!history.redo.empty()) {
    history.redo.clear();
    history.redo_ended = cause;
  }
}

// Ends the histories of the project, but the one of KEEP (if any).
void end_histories(UndoMap& histories, std::int64_t project_id, UndoEnd cause,
                   std::optional<std::int64_t> keep = std::nullopt) {
  for (auto& [key, history] : histories)
    if (key.second == project_id && key.first != keep) end_history(history, cause);
}

std::string_view strip_check_marks(std::string_view message) {
  while (message.starts_with(kCheckMark)) message.remove_prefix(kCheckMark.size());
  return message;
}

}  // namespace

void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot) {
  const std::int64_t user_id = acting_user_id(state);
  const std::optional<std::int64_t> calendar = snapshot_calendar_id(snapshot);
  auto map = state.undo_history.lock();
  if (!map) return;
  UndoMap& histories = **map;
  end_histories(histories, project_id, UndoEnd::kOtherUser, user_id);
  UndoHistory& mine = histories[{user_id, project_id}];
  if (mine.undo.size() >= kUndoLimit) {
    // The limit, not an ending, is now what lies below the oldest step.
    mine.undo.pop_front();
    mine.undo_ended.reset();
  }
  mine.undo.push_back({std::string(strip_check_marks(message)), std::move(snapshot), calendar});
  mine.redo.clear();
  mine.redo_ended.reset();
}

void end_undo_histories(AppState& state, std::int64_t project_id, UndoEnd cause) {
  // A poisoned history refuses every undo already.
  if (auto map = state.undo_history.lock()) end_histories(**map, project_id, cause);
}

void forget_undo_history(AppState& state) {
  if (auto map = state.undo_history.lock())
    for (auto& [key, history] : **map) end_history(history, UndoEnd::kRestore);
}

void mark_calendar_deleted(AppState& state, std::int64_t calendar_id) {
  auto map = state.undo_history.lock();
  if (!map) return;
  for (auto& [key, history] : **map)
    for (auto* list : {&history.undo, &history.redo})
      for (UndoStep& step : *list)
        if (step.calendar_id == calendar_id) step.calendar_deleted = true;
}

}  // namespace orvel
