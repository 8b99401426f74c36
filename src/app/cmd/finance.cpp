/*
 * Gates each finance command, locks the database and hands the work to the store's load and save
 * functions. The role or sign-in check comes before the lock, and a failing step returns its error
 * at once. The table at the end ties the functions to their command names and leaves through
 * finance_commands.
 */
#include "app/cmd/finance.h"

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/finance.h"

namespace orvel {

Result<Finance> finance_get(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_finance(*db, project_id);
}

Result<Finance> finance_save(AppState& state, std::int64_t project_id, Finance finance) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The new block and its audit entry are stored together or not at all.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(Finance stored, save_finance(*db, project_id, finance));
  // The counts come from the block save_finance returned, not from the argument, so the entry
  // describes what was stored.
  ORVEL_TRY(audit(*db, user.id, "finance_save", "project", std::to_string(project_id),
                  fill("{} طرف، {} دفعة", {std::to_string(stored.parties.size()),
                                           std::to_string(stored.payments.size())})));
  ORVEL_TRY(tx.commit());
  return stored;
}

namespace {

constexpr CommandRow kRows[] = {
    command<&finance_get>("finance_get", kOffice, kSync, kReads, "projectId"),
    command<&finance_save>("finance_save", kOffice, kSync, kWrites, "projectId", "finance"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> finance_commands() { return kRows; }

}  // namespace orvel
