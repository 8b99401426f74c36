#include "app/edit/undo_history.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/gates.h"
#include "app/state.h"
#include "core/crypto.h"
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

// Empties a history for CAUSE. Once it is ended not even the steps the
// user took back can come again, so CAUSE is why nothing can be undone;
// an empty redo list was emptied by the user's own step (or an earlier
// ending), which stays why nothing can be redone. A history that holds no
// step keeps what emptied it: that is still why it holds nothing.
void end_history(UndoHistory& history, UndoEnd cause) {
  if (history.undo.empty() && history.redo.empty()) return;
  history.undo.clear();
  history.undo_ended = cause;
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

std::size_t snapshot_bytes(const UndoHistory& h) {
  std::size_t n = 0;
  for (const auto* list : {&h.undo, &h.redo})
    for (const UndoStep& step : *list) n += step.snapshot.capacity();
  return n;
}

// Drops HISTORY's oldest steps, undo first, while TOTAL is over BUDGET,
// leaving it at least LEAST steps. The budget is then what lies below the
// oldest step of each list that gave up steps.
void drop_oldest(UndoHistory& history, std::size_t& total, std::size_t budget,
                 std::size_t least = 0) {
  for (bool redo : {false, true}) {
    std::deque<UndoStep>& list = redo ? history.redo : history.undo;
    while (total > budget && !list.empty() && history.undo.size() + history.redo.size() > least) {
      total -= std::min(total, list.front().snapshot.capacity());
      list.pop_front();
      (redo ? history.redo_ended : history.undo_ended) = UndoEnd::kBudget;
    }
  }
}

// A pushed step's id, under the history's lock. Ids count on from a random
// start, so that a page that still shows a step of the program's last run
// does not name one of this run.
std::int64_t new_step_id() {
  static const std::int64_t first = [] {
    std::uint64_t start = 0;
    crypto::random_fill(&start, sizeof start);
    return static_cast<std::int64_t>(start >> 12);  // leaves 2^52 ids to count
  }();
  static std::int64_t made = 0;
  return first + ++made;
}

std::string_view strip_check_marks(std::string_view message) {
  while (message.starts_with(kCheckMark)) message.remove_prefix(kCheckMark.size());
  return message;
}

}  // namespace

UndoStep make_undo_step(std::string label, std::string snapshot) {
  UndoStep step;
  step.calendar_id = snapshot_calendar_id(snapshot);
  // A snapshot is written into room reserved by an estimate and doubled
  // when short: the step keeps only its bytes (a copy, before the lock).
  if (snapshot.capacity() - snapshot.size() > snapshot.size() / 8) snapshot.shrink_to_fit();
  step.label = std::move(label);
  step.snapshot = std::move(snapshot);
  return step;
}

void keep_undo_step(UndoMap& histories, std::pair<std::int64_t, std::int64_t> key, bool redo,
                    UndoStep step) {
  UndoHistory& history = histories[key];
  (redo ? history.redo : history.undo).push_back(std::move(step));
  static std::uint64_t uses = 0;  // under the history's lock
  history.pushed = ++uses;
  trim_undo_histories(histories, key, kUndoBytes);
}

void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot) {
  const std::int64_t user_id = acting_user_id(state);
  UndoStep step = make_undo_step(std::string(strip_check_marks(message)), std::move(snapshot));
  auto map = state.undo_history.lock();
  if (!map) return;
  UndoMap& histories = **map;
  step.id = new_step_id();
  end_histories(histories, project_id, UndoEnd::kOtherUser, user_id);
  UndoHistory& mine = histories[{user_id, project_id}];
  if (mine.undo.size() >= kUndoLimit) {
    // The limit, not an ending, is now what lies below the oldest step.
    mine.undo.pop_front();
    mine.undo_ended.reset();
  }
  mine.redo.clear();
  mine.redo_ended.reset();
  keep_undo_step(histories, {user_id, project_id}, false, std::move(step));
}

void trim_undo_histories(UndoMap& histories, std::pair<std::int64_t, std::int64_t> keep,
                         std::size_t budget) {
  std::size_t total = 0;
  std::vector<UndoHistory*> others;
  for (auto& [key, history] : histories) {
    total += snapshot_bytes(history);
    if (key != keep) others.push_back(&history);
  }
  if (total <= budget) return;
  std::sort(others.begin(), others.end(),
            [](const UndoHistory* a, const UndoHistory* b) { return a->pushed < b->pushed; });
  for (UndoHistory* history : others) drop_oldest(*history, total, budget);
  if (auto it = histories.find(keep); it != histories.end())
    drop_oldest(it->second, total, budget, 1);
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
