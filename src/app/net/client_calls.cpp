#include "app/net/client_calls.h"

#include <utility>

#include "app/dispatch/gates.h"
#include "app/net/client_link.h"
#include "app/net/client_transport.h"
#include "app/net/pairing.h"
#include "core/json/codec.h"
#include "core/json/record.h"

namespace orvel::net {
namespace {

constexpr int kLoginSeconds = 20;
constexpr int kLogoutSeconds = 4;
constexpr int kCallSeconds = 300;

}  // namespace

Result<User> net_login(std::string username, std::string password) {
  json::Value body = json::Value::object();
  body.set("username", std::move(username));
  body.set("password", std::move(password));
  ORVEL_ASSIGN(auto reply, call_sealed_json("/rpc/login", std::nullopt, body, kLoginSeconds));
  const json::Value& value = reply.second;
  if (const json::Value* e = value.find("err"); e && e->is_string()) return fail(e->as_string());
  const json::Value* token = value.find("token");
  if (!token || !token->is_string()) return fail(std::string(kOddReply));
  static const json::Value kNull;
  const json::Value* user_member = value.find("user");
  ORVEL_ASSIGN(User user, json::from_value<User>(user_member ? *user_member : kNull));
  ORVEL_ASSIGN(auto link, client_link().lock());
  link->token = token->as_string();
  link->user = user;
  return user;
}

Status net_logout() {
  std::optional<std::string> token;
  {
    ORVEL_ASSIGN(auto link, client_link().lock());
    token = std::exchange(link->token, std::nullopt);
    link->user.reset();
  }
  if (token) (void)call_sealed_json("/rpc/logout", token, json::Value::object(), kLogoutSeconds);
  return ok();
}

Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args) {
  std::optional<std::string> token;
  {
    ORVEL_ASSIGN(auto link, client_link().lock());
    token = link->token;
  }
  if (!token) {
    if (cmd == "session_user") return json::Value();
    if (cmd != "setup_status") return fail(std::string(kSignInFirst));
  }
  json::Value body = json::Value::object();
  body.set("cmd", cmd);
  body.set("args", args ? std::move(*args) : json::Value());
  ORVEL_ASSIGN(auto reply, call_sealed_json("/rpc/call", token, body, kCallSeconds));
  const json::Value& value = reply.second;
  const json::Value* relogin = value.find("relogin");
  if (reply.first == 401 || (relogin && relogin->is_bool() && relogin->as_bool())) {
    forget_remote_session();
    if (cmd == "session_user") return json::Value();
  }
  if (const json::Value* e = value.find("err"); e && e->is_string()) return fail(e->as_string());
  const json::Value* result = value.find("ok");
  return result ? *result : json::Value();
}

Result<std::string> client_session_token() {
  ORVEL_ASSIGN(auto link, client_link().lock());
  if (!link->token) return fail(std::string(kSignInFirst));
  return *link->token;
}

}  // namespace orvel::net
