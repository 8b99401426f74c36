// The per-user undo history of projects, in memory only
// (`AppState::undo_history`), keyed by (user id, project id): at most 30 undo
// steps, a new step empties the redo list and ends every other user's
// history of the same project. The edit frame (app/edit/frame.h) pushes the
// steps; the undo commands (app/cmd/undo.h) read and apply them.
//
// An undo or redo puts the whole project back as its snapshot holds it, so a
// step may only be applied while nobody else has changed the project since:
// another user's step ends the history, and so does every change of the
// project's rows that pushes no step (a phone's update, a revert of one, a
// new data date, a tree edit) and a restored backup. A history keeps what
// ended it, so that the refusal of an undo or redo can say why.
//
// A step also names the calendar its snapshot puts the project on. Calendar
// ids are reused (a deleted calendar's id goes to the next new one), and the
// histories live only as long as this process, which makes every deletion:
// deleting a calendar marks the steps on it, so that none of them ever puts
// a project on the calendar that later takes the id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

struct AppState;

inline constexpr std::size_t kUndoLimit = 30;

// What ended a user's history of a project.
enum class UndoEnd {
  kOtherUser,   // another user's undoable step
  kSiteUpdate,  // a phone's progress update
  kSiteRevert,  // a revert of a phone's update
  kDataDate,    // a new data date
  kWbs,         // an added, renamed or moved WBS node
  kRestore,     // a restored backup
};

// Records one undoable step of the acting user on the project. Never fails:
// a poisoned history lock drops the step (the change itself stands).
void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot);

// Ends every user's undo and redo history of the project for CAUSE: called,
// under the database lock and once its change is stored, by every change of
// the project's snapshot rows that pushes no step of its own.
void end_undo_histories(AppState& state, std::int64_t project_id, UndoEnd cause);

// Ends every history (cause kRestore): called when the database's content is
// replaced (a restored backup), so that no step is ever applied to another
// database.
void forget_undo_history(AppState& state);

// Marks every step that puts a project on the calendar: called, under the
// database lock, once the calendar's deletion is stored.
void mark_calendar_deleted(AppState& state, std::int64_t calendar_id);

}  // namespace orvel
