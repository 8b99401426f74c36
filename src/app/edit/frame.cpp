#include "app/edit/frame.h"

#include <utility>

#include "app/dispatch/gates.h"
#include "app/edit/undo_history.h"
#include "app/state.h"
#include "store/undo.h"

namespace orvel {

// The frame of the commands that answer an EditResult: writer gate, lock,
// template check where asked, snapshot, the store change (which gives the
// message), undo step, recalculation. Their audit rows are the store's.
Result<EditResult> edit_frame(AppState& state, std::int64_t project_id, EditGuard guard,
                              const std::function<Result<std::string>(sql::Connection&)>& change) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  if (guard == EditGuard::kBeforeSnapshot) ORVEL_TRY(require_template_project(*db, project_id));
  ORVEL_ASSIGN(std::string snapshot, capture_undo_snapshot(*db, project_id));
  if (guard == EditGuard::kAfterSnapshot) ORVEL_TRY(require_template_project(*db, project_id));
  ORVEL_ASSIGN(std::string message, change(*db));
  push_undo_label(state, project_id, message, std::move(snapshot));
  ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, project_id));
  return EditResult{std::move(message), calc};
}

}  // namespace orvel
