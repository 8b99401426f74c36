/*
 * Applies one project change as a single transaction under the database lock, then brings the
 * in-memory undo histories in line with what was committed. A failing step returns early through
 * its macro, so the histories are touched only after a successful commit. The helpers below let
 * other callers reuse the kind check and the recalculation on a connection they already hold.
 */
#include "app/edit/frame.h"

#include <optional>
#include <utility>

#include "app/edit/undo_history.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/projects.h"
#include "store/undo.h"

namespace orvel {

namespace {

// Any kind other than "scratch" counts as template-made; kAny passes both tests.
Status check_kind(std::string_view kind, ProjectKinds kinds) {
  const bool scratch = kind == "scratch";
  if (kinds == ProjectKinds::kTemplateMade && scratch) return fail(std::string(kTemplateOnly));
  if (kinds == ProjectKinds::kScratchMade && !scratch) return fail(std::string(kScratchOnly));
  return ok();
}

}  // namespace

Result<EditResult> edit_frame(AppState& state, std::int64_t project_id, const EditOptions& options,
                              const EditChange& change) {
  ORVEL_ASSIGN(User user, require_writer(state, options.roles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  if (options.validate) ORVEL_TRY(options.validate(*db));
  ORVEL_ASSIGN(std::string kind, require_live_project(*db, project_id));
  ORVEL_TRY(check_kind(kind, options.kinds));
  std::optional<std::string> snapshot;
  // Must precede the change, so that the snapshot holds the state an undo returns to.
  if (!options.ends_histories) ORVEL_READ(snapshot, capture_undo_snapshot(*db, project_id));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  EditResult out;
  out.calc.project_id = project_id;
  ORVEL_ASSIGN(out.message, change(*db, user));
  if (options.audit) {
    const EditAudit row = options.audit();
    ORVEL_TRY(audit(*db, user.id, row.action, row.entity, row.entity_id, row.details));
  }
  if (options.recalculate) ORVEL_READ(out.calc, recalc_and_store(*db, project_id));
  ORVEL_TRY(tx.commit());

  // Still under the lock, so no undo runs between the change and this.
  if (snapshot) {
    push_undo_label(state, project_id, out.message, std::move(*snapshot));
  } else {
    // Reached with an empty snapshot, which means ends_histories is set, as a failed capture has
    // already returned.
    end_undo_histories(state, project_id, *options.ends_histories);
  }
  return out;
}

Status require_template_project(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  return check_kind(kind, ProjectKinds::kTemplateMade);
}

CalcSummary summarize(std::int64_t project_id, const ModelSchedule& schedule) {
  CalcSummary s;
  s.project_id = project_id;
  s.activities = schedule.schedule.rows.size();
  // Three rows of which two are critical give activities 3 and critical 2.
  for (const CpmRow& row : schedule.schedule.rows) s.critical += row.critical ? 1 : 0;
  s.duration_days = schedule.schedule.duration;
  s.start = schedule.start;
  s.finish = schedule.schedule.finish;
  return s;
}

// Begins no transaction itself: within edit_frame its writes commit or roll back with the change.
Result<CalcSummary> recalc_and_store(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ModelSchedule schedule, recalc_project_results(db, project_id));
  return summarize(project_id, schedule);
}

}  // namespace orvel
