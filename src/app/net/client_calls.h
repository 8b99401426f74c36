// A linked computer's users sign in on the main device and their commands
// run there: `net_login`, `net_logout`, `net_call`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"
#include "store/types/user.h"

namespace orvel::net {

// A write that went out and whose reply never came back, though it was
// asked about again: whether it landed is not known yet. Sent again (the
// user presses again), it goes under the same id and lands once.
inline constexpr std::string_view kWriteUnknown =
    "الجهاز الرئيسي ما ردّش، ومش معروف إذا كان التعديل اتسجل عليه — اتأكد إنه شغال واضغط تاني: "
    "لو كان اتسجل مش هيتسجل مرتين";

Result<User> net_login(std::string username, std::string password);
// Always succeeds here, even when the main device cannot be reached.
Status net_logout();
// The command's value as the main device returned it. A write goes with an
// id of its own ("rid"): when its reply is lost on the way it is sent
// again under that id, and the main device answers from its record of
// replies if it ran it already, so that it runs once and the reply tells
// whether it landed.
Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args);

// The remote session token, or the sign-in text when there is none.
Result<std::string> client_session_token();

}  // namespace orvel::net
