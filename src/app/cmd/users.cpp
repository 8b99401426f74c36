/*
 * Carries out the account commands on two pieces of shared state, each behind its own lock: the
 * session, which holds the signed-in user, and the database, which holds the accounts. Signing in
 * fills the session and signing out clears it; the administration commands first get the acting
 * user through a role check, then lock the database and leave most of the work to the store
 * functions. A failed step returns its error at once, so the order of the steps decides what a
 * refusal leaves untouched.
 */
#include "app/cmd/users.h"

#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "app/update/device_identity.h"
#include "app/update/reset_file.h"
#include "app/update/signed_file.h"
#include "store/audit.h"
#include "store/users.h"

namespace orvel {

Result<User> login(AppState& state, std::string username, std::string password) {
  ORVEL_ASSIGN(User user,
               throttled_authenticate(state, LoginThrottle::kThisComputer, username, password));
  // The session is locked only once the password has been accepted, so a failed sign-in leaves
  // whoever was signed in before in place.
  ORVEL_ASSIGN(auto session, state.session.lock());
  *session = user;
  return user;
}

Status logout(AppState& state) {
  ORVEL_ASSIGN(auto session, state.session.lock());
  session->reset();
  return ok();
}

// Having nobody signed in is an empty answer and not an error; a failure of current_user is also
// turned into the empty answer. Only a session lock that cannot be taken is reported as an error.
Result<std::optional<User>> session_user(AppState& state) {
  {
    // The lock is released at the end of this block, so current_user runs without it held.
    ORVEL_ASSIGN(auto session, state.session.lock());
    if (!session->has_value()) return std::optional<User>();
  }
  Result<User> user = current_user(state);
  if (!user) return std::optional<User>();
  return std::optional<User>(std::move(*user));
}

Result<SetupStatus> setup_status(AppState& state) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::int64_t count, count_users(*db));
  // True only while there are no accounts at all; a single account of whatever role makes it
  // false.
  return SetupStatus{count == 0};
}

Result<User> create_admin(AppState& state, std::string username, std::string display_name,
                          std::string password) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The count and the insert happen under one hold of the database lock, so two calls at once
  // cannot both find zero accounts.
  ORVEL_ASSIGN(std::int64_t count, count_users(*db));
  if (count > 0) return fail(std::string(kAdminExists));
  // The account and its sign-in are kept together, or neither is.
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(User user, insert_user(*db, username, display_name, password, "admin"));
  // The new administrator is signed in here: the sign-in is recorded as a
  // login's is, so that the account's last sign-in is never blank.
  ORVEL_TRY(audit(*db, user.id, "login", "user", std::to_string(user.id), ""));
  ORVEL_TRY(tx.commit());
  // Reached only after the commit, so a failed commit signs nobody in. The database lock is still
  // held here: code that holds the session lock must not wait for the database, or the two could
  // block each other.
  ORVEL_ASSIGN(auto session, state.session.lock());
  *session = user;
  return user;
}

Result<UserRow> add_user(AppState& state, std::string username, std::string display_name,
                         std::string password, std::string role) {
  ORVEL_ASSIGN(User acting, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(User created, insert_user(*db, username, display_name, password, role));
  ORVEL_TRY(audit(*db, acting.id, "add_user", "user", std::to_string(created.id), role));
  // The answer is read back from the database, so it shows the row as stored and not the
  // arguments.
  ORVEL_ASSIGN(std::optional<UserRow> row, find_user(*db, created.id));
  if (!row) return fail(std::string(kUserNotFound));
  return std::move(*row);
}

Result<UserRow> update_user(AppState& state, std::int64_t id, UserUpdate update) {
  ORVEL_ASSIGN(User acting, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return modify_user(*db, acting.id, id, update);
}

Status reset_password(AppState& state, std::int64_t id, std::string password) {
  ORVEL_ASSIGN(User acting, require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return set_user_password(*db, acting.id, id, password);
}

Status change_password(AppState& state, std::string old_password, std::string new_password) {
  // The account comes from the session and not from the caller, so this command can change only
  // the password of the user signed in.
  ORVEL_ASSIGN(User acting, current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return change_own_password(*db, acting.id, old_password, new_password);
}

Result<std::vector<UserRow>> list_users(AppState& state) {
  // Only the check matters here; the user it yields is not needed.
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_users(*db);
}

Result<std::string> admin_reset(AppState& state, std::string text, std::string password) {
  const PublicKey key = load_vendor_public_key();
  const std::int64_t today = utc_today();
  // Without an identity for this computer the command ends here, before the reset file is looked
  // at.
  ORVEL_ASSIGN(std::string this_machine, this_device_identity());
  return admin_reset_with_key(state, text, password, key, this_machine, today);
}

Result<std::string> admin_reset_with_key(AppState& state, std::string_view text,
                                         std::string_view password, const PublicKey& key,
                                         std::string_view this_machine, std::int64_t today) {
  // The file is checked before anything is locked: a refused file changes nothing.
  ORVEL_ASSIGN(ResetData data, verify_admin_reset_file(text, key, this_machine, today));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(User user, apply_admin_reset(*db, data.id, data.username, password));
  return std::move(user.username);
}

namespace {

// The names after the flags follow the order of each function's parameters after the state, so
// "old" and "new" stand for old_password and new_password; reordering parameters means reordering
// these too.
constexpr CommandRow kRows[] = {
    command<&add_user>("add_user", kOffice, kSync, kWrites, "username", "displayName", "password",
                       "role"),
    command<&admin_reset>("admin_reset", kLocalOnly, kSync, kReads, "text", "password"),
    command<&change_password>("change_password", kOffice, kSync, kReads, "old", "new"),
    command<&create_admin>("create_admin", kLocalOnly, kSync, kWrites, "username", "displayName",
                           "password"),
    command<&list_users>("list_users", kOffice, kSync, kReads),
    command<&login>("login", kLocalOnly, kSync, kReads, "username", "password"),
    command<&logout>("logout", kLocalOnly, kSync, kReads),
    command<&reset_password>("reset_password", kOffice, kSync, kReads, "id", "password"),
    command<&session_user>("session_user", kLocalOnly, kSync, kReads),
    command<&setup_status>("setup_status", kOffice, kSync, kReads),
    command<&update_user>("update_user", kOffice, kSync, kWrites, "id", "update"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> users_commands() { return kRows; }

}  // namespace orvel
