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
Result<User> authenticate(Connection& conn, std::string_view username, std::string_view password);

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
// True when the password matches; a text that is not a PHC string never matches.
bool verify_password(std::string_view password, const std::string& phc);

Result<std::int64_t> count_active_admins(Connection& conn);

}  // namespace orvel
