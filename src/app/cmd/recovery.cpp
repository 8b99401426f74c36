/*
 * Answers the recovery plan of one project to a signed-in user, computed by the store while the
 * database lock is held.
 */
#include "app/cmd/recovery.h"

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/recovery.h"

namespace orvel {

Result<RecoveryPlan> recovery_options(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return compute_recovery_options(*db, project_id);
}

namespace {

constexpr CommandRow kRows[] = {
    command<&recovery_options>("recovery_options", kOffice, kSync, kReads, "projectId"),
};
static_assert(valid_command_table(kRows));

}  // namespace

// The rows have static storage, so the span stays valid after the return.
std::span<const CommandRow> recovery_commands() { return kRows; }

}  // namespace orvel
