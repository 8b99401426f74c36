/*
 * Reads, replaces and clears a project's activity codes. Both changes follow one path: check the
 * role, lock the database, open a transaction, change the rows, write the audit row, commit. A
 * step that fails returns its error at once, before the commit. The table at the end ties each
 * function to its command name.
 */
#include "app/cmd/codes.h"

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/codes.h"

namespace orvel {

Result<std::map<std::string, std::string>> act_codes(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(CodeMap codes, load_act_codes(*db, project_id));
  // The ordered map sorts ids as text, so "A10" comes before "A2".
  return std::map<std::string, std::string>(codes.begin(), codes.end());
}

Result<std::uint64_t> set_act_codes(AppState& state, std::int64_t project_id,
                                    std::vector<std::pair<std::string, std::string>> codes) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // One transaction for the codes and their audit row: an error answer
  // never leaves a change behind.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t stored, save_act_codes(*db, project_id, codes));
  ORVEL_TRY(audit(*db, user.id, "renumber", "project", std::to_string(project_id),
                  std::to_string(stored) + " نشاط"));
  ORVEL_TRY(tx.commit());
  return static_cast<std::uint64_t>(stored);
}

Result<std::uint64_t> clear_act_codes(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // Declared after the lock, so it ends before the lock is released, on an early return too.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t removed, reset_act_codes(*db, project_id));
  // The number removed goes to the caller only; the audit details stay empty.
  ORVEL_TRY(audit(*db, user.id, "renumber_reset", "project", std::to_string(project_id), ""));
  ORVEL_TRY(tx.commit());
  return static_cast<std::uint64_t>(removed);
}

namespace {

// The quoted names after the flags follow the function's parameters after state, in order.
constexpr CommandRow kRows[] = {
    command<&act_codes>("act_codes", kOffice, kSync, kReads, "projectId"),
    command<&clear_act_codes>("clear_act_codes", kOffice, kSync, kWrites, "projectId"),
    command<&set_act_codes>("set_act_codes", kOffice, kSync, kWrites, "projectId", "codes"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> codes_commands() { return kRows; }

}  // namespace orvel
