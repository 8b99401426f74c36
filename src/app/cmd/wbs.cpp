/*
 * Changes the WBS tree of a scratch project. Adding, renaming, moving and deleting each hand
 * edit_frame a set of options from tree_edit and a function that makes the one store call; an
 * error in that function is passed back to the caller. Deletion alone returns the frame's result
 * with a message, and the others return the new id or a plain success. wbs_delete_info changes
 * nothing and counts what a deletion would take, so the page can ask first.
 */
#include "app/cmd/wbs.h"

#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "store/wbs.h"

namespace orvel {
namespace {

// The frame of a tree change: scratch projects only, the audit row (entity
// "scratch") in the change's transaction; an undo step and a new schedule
// only for a deletion.
EditOptions tree_edit(std::string_view action, std::int64_t project_id, std::string details,
                      bool deletes) {
  // A deletion leaves the undo histories open and recalculates; any other tree change ends them
  // with kWbs and leaves the schedule alone.
  EditOptions options{.kinds = ProjectKinds::kScratchMade,
                      .ends_histories = deletes ? std::nullopt : std::optional(UndoEnd::kWbs),
                      .recalculate = deletes};
  // The function owns its copy of details, but action is only a view, so the text behind it must
  // outlive the options. The callers here pass literals.
  options.audit = [action, project_id, details = std::move(details)] {
    return EditAudit{std::string(action), "scratch", std::to_string(project_id), details};
  };
  return options;
}

}  // namespace

Result<std::int64_t> wbs_add(AppState& state, std::int64_t project_id,
                             std::optional<std::int64_t> parent, std::string name,
                             std::optional<std::string> code) {
  // Declared outside both functions below because the edit fills it in and the audit reads it.
  std::int64_t id = 0;
  EditOptions options = tree_edit("wbs_add", project_id, "", false);
  // The details name the new node, known once it is added.
  options.audit = [&] {
    return EditAudit{"wbs_add", "scratch", std::to_string(project_id),
                     std::to_string(id) + " " + name};
  };
  ORVEL_TRY(edit_frame(state, project_id, options,
                       [&](sql::Connection& db, const User&) -> Result<std::string> {
                         ORVEL_READ(id, insert_wbs_node(db, project_id, parent, name, code));
                         return std::string();
                       }));
  return id;
}

Status wbs_update(AppState& state, std::int64_t project_id, std::int64_t id, std::string name,
                  std::string code) {
  ORVEL_TRY(edit_frame(
      state, project_id,
      tree_edit("wbs_update", project_id, std::to_string(id) + " " + code + " " + name, false),
      [&](sql::Connection& db, const User&) -> Result<std::string> {
        // A failure returns from the inner function, so the frame sees the error and no success is
        // reported.
        ORVEL_TRY(update_wbs_node(db, project_id, id, name, code));
        return std::string();
      }));
  return ok();
}

Status wbs_move(AppState& state, std::int64_t project_id, std::int64_t id,
                std::optional<std::int64_t> parent, std::uint64_t index) {
  // Spells the target out for the audit details: node 7 moved under node 3 at index 0 reads "7 →
  // Some(3)@0", and without a parent "7 → None@0".
  const std::string to = parent ? "Some(" + std::to_string(*parent) + ")" : "None";
  ORVEL_TRY(
      edit_frame(state, project_id,
                 tree_edit("wbs_move", project_id,
                           std::to_string(id) + " → " + to + "@" + std::to_string(index), false),
                 [&](sql::Connection& db, const User&) -> Result<std::string> {
                   ORVEL_TRY(move_wbs_node(db, project_id, id, parent, index));
                   return std::string();
                 }));
  return ok();
}

Result<WbsDeleteInfo> wbs_delete_info(AppState& state, std::int64_t project_id, std::int64_t id) {
  // Counting needs a signed-in user but no edit frame, so it leaves no audit row and ends no
  // history.
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return count_subtree_activities(*db, project_id, id);
}

Result<EditResult> wbs_delete(AppState& state, std::int64_t project_id, std::int64_t id,
                              std::int64_t confirmed_activities) {
  return edit_frame(state, project_id,
                    tree_edit("wbs_delete", project_id, std::to_string(id), true),
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      // The message uses the counts returned by the deletion itself, not those of
                      // an earlier wbs_delete_info, so it tells what was really removed.
                      ORVEL_ASSIGN(WbsDeleteInfo removed,
                                   delete_wbs_subtree(db, project_id, id, confirmed_activities));
                      return "✔ حُذف عنصر WBS (" + std::to_string(removed.nodes) + " عنصر، " +
                             std::to_string(removed.activities) + " نشاط)";
                    });
}

namespace {

// The keys follow each function's parameters after state, so wbs_move lists "id" before "parent"
// as its signature does. A reordered signature needs its row changed too.
constexpr CommandRow kRows[] = {
    command<&wbs_add>("wbs_add", kOffice, kSync, "projectId", "parent", "name", "code"),
    command<&wbs_delete>("wbs_delete", kOffice, kSync, "projectId", "id", "confirmedActivities"),
    command<&wbs_delete_info>("wbs_delete_info", kOffice, kSync, "projectId", "id"),
    command<&wbs_move>("wbs_move", kOffice, kSync, "projectId", "id", "parent", "index"),
    command<&wbs_update>("wbs_update", kOffice, kSync, "projectId", "id", "name", "code"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> wbs_commands() { return kRows; }

}  // namespace orvel
