#include "app/net/client_calls.h"

#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "app/dispatch/commands.h"
#include "app/dispatch/gates.h"
#include "app/net/client_link.h"
#include "app/net/client_transport.h"
#include "app/net/pairing.h"
#include "core/crypto.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/json/write.h"
#include "core/text.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

constexpr int kLoginSeconds = 20;
constexpr int kLogoutSeconds = 4;
constexpr int kCallSeconds = 300;

// After a write's reply was lost, the pauses before each time it is asked
// about again: at once (the reply alone was lost), then while the main
// device may be starting again.
constexpr std::array kAskAgainAfter = {0ms, 500ms, 1500ms, 3000ms};

// The last write whose outcome stayed unknown, and the id it went under.
struct UnknownWrite {
  std::string token;
  std::string cmd;
  std::string args;  // compact JSON
  std::string rid;
};

PoisonableLock<std::optional<UnknownWrite>>& unknown_write() {
  static PoisonableLock<std::optional<UnknownWrite>> last;
  return last;
}

// The id of the write CMD with ARGS under TOKEN: the one it went under last
// time when that one's outcome stayed unknown, else a new one.
std::string write_id(const std::string& token, const std::string& cmd, const std::string& args) {
  if (auto last = unknown_write().lock(); last && **last) {
    const UnknownWrite& w = ***last;
    if (w.token == token && w.cmd == cmd && w.args == args) return w.rid;
  }
  return hex_lower(crypto::random_bytes(16));
}

// Keeps the write's id while its outcome is unknown, and lets it go once
// the main device has answered for it. A write that never reached the main
// device changes nothing here: an earlier one under the same id may still
// have landed.
void note_outcome(UnknownWrite write, Delivery delivery) {
  auto last = unknown_write().lock();
  if (!last) return;
  if (delivery == Delivery::kNoReply)
    **last = std::move(write);
  else if (delivery == Delivery::kAnswered && **last && (**last)->rid == write.rid)
    (*last)->reset();
}

// Sends the call BODY. A write (its body carries "rid") whose reply was
// lost is asked about again, under the same id, until the main device
// answers or the asks run out; it runs there once whatever the number of
// asks. DELIVERY tells how far the last ask got.
Result<std::pair<long, json::Value>> send_call(const std::optional<std::string>& token,
                                               const json::Value& body, bool write,
                                               Delivery& delivery) {
  auto reply = call_sealed_json("/rpc/call", token, body, kCallSeconds, &delivery);
  if (reply || !write || delivery != Delivery::kNoReply) return reply;
  for (const auto pause : kAskAgainAfter) {
    std::this_thread::sleep_for(pause);
    reply = call_sealed_json("/rpc/call", token, body, kCallSeconds, &delivery);
    // A refusal answers for the write too (a session over, say): the main
    // device did not run it under this id.
    if (reply || delivery == Delivery::kAnswered) return reply;
  }
  delivery = Delivery::kNoReply;
  return fail(std::string(kWriteUnknown));
}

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
  const bool write = token && writes_data(cmd);
  UnknownWrite sent;
  if (write) {
    sent = {*token, cmd, json::write(*body.find("args")), {}};
    sent.rid = write_id(sent.token, sent.cmd, sent.args);
    body.set("rid", sent.rid);
  }
  Delivery delivery = Delivery::kNotSent;
  auto answered = send_call(token, body, write, delivery);
  if (write) note_outcome(std::move(sent), delivery);
  ORVEL_ASSIGN(auto reply, std::move(answered));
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
