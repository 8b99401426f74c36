#include "app/net/client_calls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch/commands.h"
#include "app/dispatch/gates.h"
#include "app/net/client_link.h"
#include "app/net/client_transport.h"
#include "app/net/pairing.h"
#include "app/net/reply_log.h"
#include "app/state.h"
#include "core/crypto.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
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

// A write whose outcome stayed unknown: sent, its reply lost, asked about
// again and never answered. It is kept until the main device has answered
// for it — by the record of its id, or by a copy sent again — whatever
// comes between (a new sign-in, the main device started again).
struct UnknownWrite {
  std::string device;  // the main device's id for this computer
  std::int64_t user_id = 0;
  std::string cmd;
  std::string args;  // compact JSON, as sent
  json::Value args_value;
  std::string rid;
  std::chrono::steady_clock::time_point since;
  bool sending = false;  // a copy is on its way: its own reply answers it
};

// The main device keeps its record of ids two days; an id older than this
// is not asked about, since its entry may be gone.
constexpr auto kAskWithin = std::chrono::hours(24);
// Writes of unknown outcome kept at most; the oldest goes first, told as
// unknown.
constexpr std::size_t kUnknownMax = 64;
constexpr int kOutcomeSeconds = 20;

PoisonableLock<std::vector<UnknownWrite>>& unknown_writes() {
  static PoisonableLock<std::vector<UnknownWrite>> writes;
  return writes;
}

// What the page hears of one write of unknown outcome, once it is known or
// can no longer be: {"cmd", "args", "outcome", and "ok" or "err"}.
json::Value outcome_value(const UnknownWrite& w, std::string_view outcome) {
  json::Value v = json::Value::object();
  v.set("cmd", w.cmd);
  v.set("args", w.args_value);
  v.set("outcome", std::string(outcome));
  return v;
}

// The outcome of W told by the reply REPLY the main device had for it.
json::Value outcome_of_reply(const UnknownWrite& w, const json::Value& reply) {
  if (const json::Value* value = reply.find("ok")) {
    json::Value v = outcome_value(w, "landed");
    v.set("ok", *value);
    return v;
  }
  const json::Value* e = reply.find("err");
  const std::string text = e && e->is_string() ? e->as_string() : std::string(kOddReply);
  if (text == kReplyNotKept) {
    json::Value v = outcome_value(w, "landed");
    v.set("err", text);
    return v;
  }
  if (text == kRequestClosed) return outcome_value(w, "not_run");
  json::Value v = outcome_value(w, "refused");
  v.set("err", text);
  return v;
}

// Tells the page what became of writes whose outcome was unknown.
void tell_outcomes(AppHandle* app, json::Value outcomes) {
  if (app && !outcomes.as_array().empty()) app->emit("write-outcomes", json::write(outcomes));
}

// The id of the write CMD with ARGS of USER through DEVICE: the one it went
// under when that one's outcome is unknown (a copy now on its way), else a
// new one.
std::string write_id(const UnknownWrite& sent) {
  if (auto writes = unknown_writes().lock()) {
    for (UnknownWrite& w : **writes) {
      if (w.device == sent.device && w.user_id == sent.user_id && w.cmd == sent.cmd &&
          w.args == sent.args) {
        w.sending = true;
        return w.rid;
      }
    }
  }
  return hex_lower(crypto::random_bytes(16));
}

// Keeps the write SENT while its outcome is unknown, and lets it go once
// the main device has answered for it (REPLY). A write that never reached
// the main device, or was refused for the session alone, changes nothing
// here: an earlier copy under the same id may still have landed.
void note_outcome(AppHandle* app, UnknownWrite sent, Delivery delivery, bool session_refused,
                  const json::Value* reply) {
  json::Value told = json::Value::array();
  if (auto writes = unknown_writes().lock()) {
    auto it = std::ranges::find(**writes, sent.rid, &UnknownWrite::rid);
    const bool known = it != (*writes)->end();
    if (known) it->sending = false;
    if (delivery == Delivery::kNoReply && !known) {
      if ((*writes)->size() >= kUnknownMax) {
        told.push_back(outcome_value((*writes)->front(), "unknown"));
        (*writes)->erase((*writes)->begin());
      }
      sent.since = std::chrono::steady_clock::now();
      (*writes)->push_back(std::move(sent));
    } else if (delivery == Delivery::kAnswered && known && !session_refused) {
      if (reply) told.push_back(outcome_of_reply(*it, *reply));
      (*writes)->erase(it);
    }
  }
  tell_outcomes(app, std::move(told));
}

// Asks the main device what became of the writes of unknown outcome, and
// tells the page of each it answers for. One asks at a time; a write whose
// copy is on its way waits for that copy's reply.
void resolve_unknown_writes(AppHandle* app) {
  static std::mutex one_at_a_time;
  std::unique_lock turn(one_at_a_time, std::try_to_lock);
  if (!turn) return;
  std::optional<std::string> device;
  if (auto link = client_link().lock()) device = (*link)->device;
  json::Value told = json::Value::array();
  std::vector<UnknownWrite> asked;
  {
    auto writes = unknown_writes().lock();
    if (!writes || (*writes)->empty()) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = (*writes)->begin(); it != (*writes)->end();) {
      // Another main device's, or too old for its record: nobody can say.
      if (it->device != device || now - it->since > kAskWithin) {
        told.push_back(outcome_value(*it, "unknown"));
        it = (*writes)->erase(it);
        continue;
      }
      if (!it->sending) asked.push_back(*it);
      ++it;
    }
  }
  if (!asked.empty()) {
    json::Value rids = json::Value::array();
    for (const UnknownWrite& w : asked) rids.push_back(w.rid);
    json::Value body = json::Value::object();
    body.set("rids", std::move(rids));
    auto reply = call_sealed_json("/rpc/outcome", std::nullopt, body, kOutcomeSeconds);
    const json::Value* answers = reply ? reply->second.find("ok") : nullptr;
    if (answers && answers->is_object()) {
      auto writes = unknown_writes().lock();
      for (const UnknownWrite& w : asked) {
        const json::Value* answer = answers->find(w.rid);
        const json::Value* landed = answer ? answer->find("landed") : nullptr;
        if (!landed || !landed->is_bool()) continue;
        if (!writes) break;
        auto it = std::ranges::find(**writes, w.rid, &UnknownWrite::rid);
        if (it == (*writes)->end() || it->sending) continue;
        if (!landed->as_bool()) {
          told.push_back(outcome_value(w, "not_run"));
        } else {
          json::Value reply = json::Value::object();
          reply.set("err", std::string(kReplyNotKept));
          if (const json::Value* kept = answer->find("reply"); kept && kept->is_string()) {
            if (auto parsed = json::parse(kept->as_string()); parsed && parsed->is_object())
              reply = std::move(*parsed);
          }
          told.push_back(outcome_of_reply(w, reply));
        }
        (*writes)->erase(it);
      }
    }
  }
  turn.unlock();
  tell_outcomes(app, std::move(told));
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

Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args, AppHandle* app) {
  std::optional<std::string> token;
  UnknownWrite sent;
  {
    ORVEL_ASSIGN(auto link, client_link().lock());
    token = link->token;
    sent.device = link->device.value_or("");
    if (link->user) sent.user_id = link->user->id;
  }
  if (!token) {
    if (cmd == "session_user") return json::Value();
    if (cmd != "setup_status") return fail(std::string(kSignInFirst));
  }
  json::Value body = json::Value::object();
  body.set("cmd", cmd);
  body.set("args", args ? std::move(*args) : json::Value());
  const bool write = token && writes_data(cmd);
  if (write) {
    sent.cmd = cmd;
    sent.args_value = *body.find("args");
    sent.args = json::write(sent.args_value);
    sent.rid = write_id(sent);
    body.set("rid", sent.rid);
  }
  Delivery delivery = Delivery::kNotSent;
  auto answered = send_call(token, body, write, delivery);
  const json::Value* value = answered ? &answered->second : nullptr;
  const json::Value* relogin = value ? value->find("relogin") : nullptr;
  const bool session_refused =
      answered && (answered->first == 401 || (relogin && relogin->is_bool() && relogin->as_bool()));
  if (write) note_outcome(app, std::move(sent), delivery, session_refused, value);
  // The main device answers: the writes whose outcome was unknown can be
  // asked about now.
  if (delivery == Delivery::kAnswered) resolve_unknown_writes(app);
  ORVEL_ASSIGN(auto reply, std::move(answered));
  if (session_refused) {
    forget_remote_session();
    if (cmd == "session_user") return json::Value();
  }
  if (const json::Value* e = reply.second.find("err"); e && e->is_string())
    return fail(e->as_string());
  const json::Value* result = reply.second.find("ok");
  return result ? *result : json::Value();
}

Result<std::string> client_session_token() {
  ORVEL_ASSIGN(auto link, client_link().lock());
  if (!link->token) return fail(std::string(kSignInFirst));
  return *link->token;
}

}  // namespace orvel::net
