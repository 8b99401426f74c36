// The edit frame: the one road of every command that changes one project.
//
// A command body states what is its own (role list, project kinds, checks,
// the change, the audit row) and calls `edit_frame`, which runs, in order:
//
//   1. gate        `require_writer` with `roles`; the acting user is kept
//   2. lock        the database lock, held to the end
//   3. validate    the command's own checks (optional)
//   4. project     `require_live_project` reads the project's kind once;
//                  `kinds` refuses the other kind
//   5. snapshot    the project's undo snapshot (unless `ends_histories`)
//   6. BEGIN
//   7. change      the store change; answers the step's message
//   8. audit       the audit row with the acting user (optional)
//   9. recalculate the schedule and its stored results (when `recalculate`)
//  10. COMMIT
//  11. undo step   pushed with the message as its label (leading "✔ "
//                  removed), only now that the change is stored; a change
//                  without a step ends every user's history of the project
//                  instead, for its cause, as an undo would take that
//                  change back too
//
// The first failure ends the frame with its text unchanged and everything
// from step 6 on is rolled back: an error reply means nothing changed, and
// no undo step exists for it. A change that needs a fresh schedule (the
// store's rescheduling of a calendar switch) does it inside step 7 with
// `recalculate` off.
//
//   return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
//                     [&](sql::Connection& db, const User&) -> Result<std::string> {
//                       ORVEL_TRY(set_activity_cancelled(db, project_id, act_id, true));
//                       return "✔ تم إلغاء " + act_id;
//                     });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatch/gates.h"
#include "app/edit/undo_history.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model_schedule.h"
#include "store/types/project.h"
#include "store/types/user.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kTemplateOnly = "هذه العملية خاصة بالمشاريع المُنشأة من قالب";
inline constexpr std::string_view kScratchOnly = "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر";

// Which projects a command serves; the other kind is refused with
// kTemplateOnly or kScratchOnly.
enum class ProjectKinds { kAny, kTemplateMade, kScratchMade };

// An audit row the frame writes after the change, with the acting user.
struct EditAudit {
  std::string action;
  std::string entity;
  std::string entity_id;
  std::string details;
};

struct EditOptions {
  std::span<const std::string_view> roles = kWriterRoles;
  ProjectKinds kinds = ProjectKinds::kAny;
  // Set for changes that cannot be undone step by step: no step is pushed,
  // and the project's histories end for this cause (step 11).
  std::optional<UndoEnd> ends_histories = std::nullopt;
  // Off for changes that leave the schedule as it is (descriptive data) or
  // reschedule themselves.
  bool recalculate = true;
  // Checks run under the lock before the project is read (argument ranges).
  std::function<Status(sql::Connection&)> validate = nullptr;
  // Called after the change succeeded, so its details may use what the
  // change found out; unset when the store writes the row itself, or no row
  // is written.
  std::function<EditAudit()> audit = nullptr;
};

// The change: the store operation on the open transaction. Answers the
// step's message (the command's success text).
using EditChange = std::function<Result<std::string>(sql::Connection&, const User&)>;

// Runs the frame above. Answers the message and, when `recalculate` is on,
// the summary of the new schedule (else `calc` holds only the project id).
Result<EditResult> edit_frame(AppState& state, std::int64_t project_id, const EditOptions& options,
                              const EditChange& change);

// Refuses a project made from scratch with kTemplateOnly; a missing
// project's text passes on. For commands that read, outside the frame.
Status require_template_project(sql::Connection& db, std::int64_t project_id);

// The summary of one calculation of a project.
CalcSummary summarize(std::int64_t project_id, const ModelSchedule& schedule);

// Recomputes and stores the project's results; answers their summary.
Result<CalcSummary> recalc_and_store(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
