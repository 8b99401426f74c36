// The edit command frame's shared steps and the per-user undo history.
//
// Every command that changes a project's schedule data runs: gate, database
// lock, argument checks, template-project check, undo snapshot, store change,
// undo step, audit row, recalculation, result. The steps they share live
// here, with the two commands that read and use the history.
//
// The history lives in memory only (`AppState::undo_labels`), keyed by
// (user id, project id): at most 30 undo steps, a new step empties the redo
// list and drops every other user's history of the same project.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model_schedule.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

inline constexpr std::size_t kUndoLimit = 30;
inline constexpr std::string_view kTemplateOnly = "هذه العملية خاصة بالمشاريع المُنشأة من قالب";

// Refuses a project made from scratch; a missing project's text passes on.
Status require_template_project(sql::Connection& db, std::int64_t project_id);

// The summary of one calculation of a project.
CalcSummary summarize(std::int64_t project_id, const ModelSchedule& schedule);

// Recomputes and stores the project's results; answers their summary.
Result<CalcSummary> recalc_and_store(sql::Connection& db, std::int64_t project_id);

// Records one undoable step of the acting user on the project. Never fails:
// a poisoned history lock drops the step (the change itself stands).
void push_undo_label(AppState& state, std::int64_t project_id, std::string_view message,
                     std::string snapshot);

// Forgets every step: called when the database's content is replaced (a
// restored backup), so that no step is ever applied to another database.
void forget_undo_history(AppState& state);

}  // namespace orvel
