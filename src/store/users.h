// Accounts: creation, sign-in, the user list, changes under the self and
// last-administrator rules, passwords and the store half of an administrator
// reset. Passwords are kept only as Argon2id PHC strings; no operation here
// returns or logs one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/db.h"
#include "store/types/user.h"

namespace orvel {

// Every account, stopped ones included; 0 means nobody can sign in yet.
Result<std::int64_t> count_users(Connection& conn);

// Creates an account (names trimmed, password of at least 8 characters,
// role "admin", "engineer" or "viewer") and audits it.
Result<User> insert_user(Connection& conn, std::string_view username, std::string_view display_name,
                         std::string_view password, std::string_view role);

// The refusal of a sign-in whose name or password is wrong; it never says which.
inline constexpr std::string_view kBadCredentials = "اسم المستخدم أو كلمة السر غير صحيحة";
// The audit action of a refused sign-in.
inline constexpr std::string_view kFailedSignIn = "login_failed";

// Signs a user in by name (Latin letters without regard to case) and
// password; audits the sign-in. The returned name is the one typed, trimmed.
// An unknown name costs the same password check as a known one. Every
// refusal after the look-up writes a "login_failed" row: the account's id
// when the name is known, and the name as typed (at most 100 characters).
// The three steps below in a row, for a caller that holds the connection
// throughout; a caller that shares it lets it go for the middle one.
Result<User> authenticate(Connection& conn, std::string_view username, std::string_view password);

// What a sign-in reads of an account before the password is checked.
struct SignInAccount {
  std::int64_t id = 0;
  std::string pass_hash;
};

// The account of USERNAME (trimmed, Latin letters without regard to case),
// or none. Reads only.
Result<std::optional<SignInAccount>> find_sign_in_account(Connection& conn,
                                                          std::string_view username);

// Whether PASSWORD opens ACCOUNT; for no account, the same work against a
// hash of a random password, so the time taken does not tell which names
// exist. Touches no database: run it without holding the connection.
bool sign_in_password_matches(const std::optional<SignInAccount>& account,
                              std::string_view password);

// The outcome written in one short transaction: the "login" audit row and
// the account as stored now, or the refusal and its "login_failed" row. The
// account is read again, so that a password changed, an account stopped or
// removed while the password was being checked counts as it is now.
Result<User> record_sign_in(Connection& conn, std::string_view username,
                            const std::optional<SignInAccount>& account, bool matched);

// Active accounts first, then by role, then by name; each with its last sign-in.
Result<std::vector<UserRow>> load_users(Connection& conn);
Result<std::optional<UserRow>> find_user(Connection& conn, std::int64_t id);

// Applies the given fields; nobody changes their own role or stops their own
// account, and the last active administrator stays one. Returns the row as
// stored afterwards.
Result<UserRow> modify_user(Connection& conn, std::int64_t acting_user_id, std::int64_t target_id,
                            const UserUpdate& update);

// The account when it exists and is active; how a stopped or removed user
// loses access at the next command.
Result<User> require_active_user(Connection& conn, std::int64_t id);

// An administrator sets another user's password.
Status set_user_password(Connection& conn, std::int64_t acting_user_id, std::int64_t target_id,
                         std::string_view new_password);

// A user changes their own password, proving the current one.
Status change_own_password(Connection& conn, std::int64_t user_id, std::string_view current,
                           std::string_view new_password);

// The store half of an administrator reset file, applied once per file id:
// sets the administrator's password and re-activates the account.
Result<User> apply_admin_reset(Connection& conn, std::string_view reset_id,
                               std::string_view username, std::string_view new_password);

// Reads id, username, display_name, role, active, created_at, last sign-in.
Result<UserRow> user_from_row(const sql::Statement& row);

// An Argon2id PHC string (v=19, m=19456, t=2, p=1, 16 random salt bytes,
// 32-byte hash).
Result<std::string> hash_password(std::string_view password);
// Whether a stored hash is one this program checks: Argon2id version 19 whose
// memory, passes and lanes are no higher than a few times the program's own
// (room for its earlier and later settings), with a salt and hash of sane
// length. Anything else would let a copy of the database from elsewhere make
// one sign-in take minutes and gigabytes.
bool checkable_password_hash(std::string_view phc);
// True when the password matches; a text that is not a PHC string, or whose
// hash is not checkable_password_hash, never matches and costs nothing.
bool verify_password(std::string_view password, const std::string& phc);
// Whether a sign-in can verify a password against PHC: it is
// checkable_password_hash, and the hashing library itself reads it and
// compares (a mismatch, not a refusal of the text). Costs one hashing.
bool sign_in_can_verify(const std::string& phc);

// Refuses data in which accounts exist but no active administrator has a
// hash a sign-in can verify (sign_in_can_verify): after it nobody could sign in, or nobody could
// manage the users or restore another copy. Reads only.
Status check_admin_can_sign_in(Connection& conn);

Result<std::int64_t> count_active_admins(Connection& conn);

}  // namespace orvel
