// Sign-in and account commands: the first administrator, signing in and out
// on this computer, the session user, and the administration of accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/public_key.h"
#include "core/result.h"
#include "store/types/user.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kAdminExists = "حساب المدير موجود بالفعل";
inline constexpr std::string_view kUserNotFound = "المستخدم غير موجود";

Result<User> login(AppState& state, std::string username, std::string password);
Status logout(AppState& state);
Result<std::optional<User>> session_user(AppState& state);
Result<SetupStatus> setup_status(AppState& state);
Result<User> create_admin(AppState& state, std::string username, std::string display_name,
                          std::string password);
Result<UserRow> add_user(AppState& state, std::string username, std::string display_name,
                         std::string password, std::string role);
Result<UserRow> update_user(AppState& state, std::int64_t id, UserUpdate update);
Status reset_password(AppState& state, std::int64_t id, std::string password);
Status change_password(AppState& state, std::string old_password, std::string new_password);
Result<std::vector<UserRow>> list_users(AppState& state);

// Sets a new password for the administrator that a reset file names, with
// the maker's key, this computer's identity and today's UTC date. Signs
// nobody in; answers the account's user name.
Result<std::string> admin_reset(AppState& state, std::string text, std::string password);
// The same with the key, the computer's identity and the day (a day number)
// given by the caller.
Result<std::string> admin_reset_with_key(AppState& state, std::string_view text,
                                         std::string_view password, const PublicKey& key,
                                         std::string_view this_machine, std::int64_t today);

}  // namespace orvel
