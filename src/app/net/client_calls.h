// A linked computer's users sign in on the main device and their commands
// run there: `net_login`, `net_logout`, `net_call`.
#pragma once

#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/result.h"
#include "store/types/user.h"

namespace orvel::net {

Result<User> net_login(std::string username, std::string password);
// Always succeeds here, even when the main device cannot be reached.
Status net_logout();
// The command's value as the main device returned it.
Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args);

// The remote session token, or the sign-in text when there is none.
Result<std::string> client_session_token();

}  // namespace orvel::net
