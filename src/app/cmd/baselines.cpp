/*
 * Serves the commands that save, list, rename, delete and select a project's baselines, and those
 * that create and promote a scenario, which is a project row of its own. Each command checks the
 * user first, then takes the database lock and leaves the main work to store functions. The
 * baseline commands answer with the project's list, read under that same lock, so the caller sees
 * the state its change left. Where an audit row is written it shares a transaction with the
 * change, and the answer follows the commit.
 */
#include "app/cmd/baselines.h"

#include <string>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/baseline.h"
#include "store/project_copy.h"

namespace orvel {

Result<BaselineList> save_baseline(AppState& state, std::int64_t project_id, std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The baseline and its audit row together: an error answer leaves no
  // baseline behind.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, insert_baseline(*db, project_id, name, user.id));
  // The row is filed under the project, with the baseline in the details: baseline 7 named "Plan
  // A" gives "7: Plan A".
  ORVEL_TRY(audit(*db, user.id, "save_baseline", "project", std::to_string(project_id),
                  std::to_string(id) + ": " + name));
  ORVEL_TRY(tx.commit());
  // Read after the commit, so a commit that fails answers with its error and not with a list
  // showing a baseline that was not kept.
  return list_project_baselines(*db, project_id);
}

Result<BaselineList> list_baselines(AppState& state, std::int64_t project_id) {
  // Reading needs a signed-in user but no writer role, unlike the other commands here.
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return list_project_baselines(*db, project_id);
}

Result<BaselineList> rename_baseline(AppState& state, std::int64_t project_id,
                                     std::int64_t baseline_id, std::string name) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_TRY(rename_project_baseline(*db, project_id, baseline_id, name));
  return list_project_baselines(*db, project_id);
}

Result<BaselineList> delete_baseline(AppState& state, std::int64_t project_id,
                                     std::int64_t baseline_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(delete_project_baseline(*db, project_id, baseline_id));
  // Only the id goes into the details, as the name is not at hand here; it is the number before
  // the colon in the row written on saving.
  ORVEL_TRY(audit(*db, user.id, "delete_baseline", "project", std::to_string(project_id),
                  std::to_string(baseline_id)));
  ORVEL_TRY(tx.commit());
  return list_project_baselines(*db, project_id);
}

Result<BaselineList> set_active_baseline(AppState& state, std::int64_t project_id,
                                         std::optional<std::int64_t> baseline_id) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // An absent baseline_id is a valid argument and is handed on as it is.
  ORVEL_TRY(set_project_baseline(*db, project_id, baseline_id));
  return list_project_baselines(*db, project_id);
}

Result<CalcSummary> create_scenario(AppState& state, std::int64_t project_id, std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // Copy, link, creator, audit row and schedule are one change: a failure
  // at any step leaves no stray copy, and a retry gets the same code.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, insert_scenario(*db, project_id, name));
  // insert_scenario is not given the user, so the creator is set afterwards, on the new row's id
  // and not on project_id.
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=? WHERE id=?", user.id, id));
  // Filed under the source project: copying project 3 into project 9 as "Late" records project "3"
  // with "9: Late".
  ORVEL_TRY(audit(*db, user.id, "create_scenario", "project", std::to_string(project_id),
                  std::to_string(id) + ": " + name));
  // Calculates the new copy, not the source; the summary is returned only once the commit has
  // succeeded.
  ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, id));
  ORVEL_TRY(tx.commit());
  return calc;
}

Status promote_scenario(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(promote_scenario_row(*db, project_id));
  const std::string id = std::to_string(project_id);
  ORVEL_TRY(audit(*db, user.id, "promote_scenario", "project", id, ""));
  ORVEL_TRY(tx.commit());
  return ok();
}

namespace {

// The keys follow the order of each function's parameters after state. In rename_baseline both ids
// are 64-bit integers, so their types would not reveal swapped keys.
constexpr CommandRow kRows[] = {
    command<&create_scenario>("create_scenario", kOffice, kSync, kWrites, "projectId", "name"),
    command<&delete_baseline>("delete_baseline", kOffice, kSync, kWrites, "projectId",
                              "baselineId"),
    command<&list_baselines>("list_baselines", kOffice, kSync, kReads, "projectId"),
    command<&promote_scenario>("promote_scenario", kOffice, kSync, kWrites, "projectId"),
    command<&rename_baseline>("rename_baseline", kOffice, kSync, kWrites, "projectId", "baselineId",
                              "name"),
    command<&save_baseline>("save_baseline", kOffice, kSync, kWrites, "projectId", "name"),
    command<&set_active_baseline>("set_active_baseline", kOffice, kSync, kWrites, "projectId",
                                  "baselineId"),
};
static_assert(valid_command_table(kRows));

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandRow> baselines_commands() { return kRows; }

}  // namespace orvel
