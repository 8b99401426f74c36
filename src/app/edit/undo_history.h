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
// a project on the calendar that later takes the id. Such a step is refused
// and ends its list below it: every older step's snapshot predates its
// change too, and would take that change back with its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace orvel {

struct AppState;
struct UndoHistory;
struct UndoStep;

inline constexpr std::size_t kUndoLimit = 30;
// The bytes the snapshots of every history hold together. A step holds its
// project whole (a large villa's is most of a megabyte), so 30 steps of
// every project that every user has changed would grow without end as an
// office works.
inline constexpr std::size_t kUndoBytes = 256u << 20;

// What ended a user's history of a project.
enum class UndoEnd {
  kOtherUser,   // another user's undoable step
  kSiteUpdate,  // a phone's progress update
  kSiteRevert,  // a revert of a phone's update
  kDataDate,    // a new data date
  kWbs,         // an added, renamed or moved WBS node
  kRestore,     // a restored backup
  kCalendar,    // a step refused because its calendar was deleted
  kBudget,      // the memory budget took the oldest steps (kUndoBytes)
};

// Records one undoable step of the acting user on the project, under an id
// of its own (UndoStep::id). Never fails: a poisoned history lock drops the
// step (the change itself stands).
void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot);

// A step of LABEL that puts the project back as SNAPSHOT holds it, made
// before the history's lock is taken: the snapshot keeps only its own bytes
// and the step knows the calendar the snapshot is on.
UndoStep make_undo_step(std::string label, std::string snapshot);

// Appends STEP to the undo list (REDO false) or the redo list of the
// history of KEY (user id, project id), which becomes the latest used, and
// keeps every snapshot within kUndoBytes. The one way into a history: for a
// pushed step and for the step an undo or redo moves to the other list.
void keep_undo_step(std::map<std::pair<std::int64_t, std::int64_t>, UndoHistory>& histories,
                    std::pair<std::int64_t, std::int64_t> key, bool redo, UndoStep step);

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

// Keeps the snapshots of HISTORIES (the undo map, by user and project)
// within BUDGET bytes: the histories pushed to longest ago give up their
// oldest steps first (undo, then redo), as the step limit drops a history's
// oldest step; the history of KEEP gives up its own oldest steps last and
// keeps its newest. A list that gives up steps was ended by kBudget. Called
// by keep_undo_step with kUndoBytes.
void trim_undo_histories(std::map<std::pair<std::int64_t, std::int64_t>, UndoHistory>& histories,
                         std::pair<std::int64_t, std::int64_t> keep, std::size_t budget);

}  // namespace orvel
