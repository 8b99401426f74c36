/*
 * Answers one request at a time by its path: sign-in, sign-out, a forwarded command, or a file
 * upload or download. The paths share one locked table of sessions, keyed by token. Login adds an
 * entry holding the user id and device, and later requests must present both the token and that
 * device. Forwarded calls and file routes also ask the database again whether the user is still
 * active, and drop the session if that fails. An export command records its output path in the
 * session, and the download route hands those paths to the file reader, so the export has to come
 * first.
 */
#include "app/net/sessions.h"

#include <optional>
#include <utility>

#include "app/dispatch/gates.h"
#include "app/dispatch/router.h"
#include "app/net/file_commands.h"
#include "app/net/file_transfer.h"
#include "app/net/office_state.h"
#include "app/net/revision.h"
#include "app/payload/network.h"
#include "app/state.h"
#include "core/crypto.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/json/write.h"
#include "core/text.h"
#include "store/users.h"

namespace orvel::net {
namespace {

constexpr std::string_view kNotFound = "مش موجود";

json::Value object_of(std::string_view key, json::Value value) {
  json::Value v = json::Value::object();
  v.set(key, std::move(value));
  return v;
}

// The last field is true for JSON bodies; the download route sets it to false for raw file bytes.
RpcReply reply_json(int status, const json::Value& value) {
  return {status, json::write_sorted(value), true};
}

// Failures in login, commands and file transfer travel as status 200 with an "err" key. 401 means
// no session matched, and 404 an unknown route, a method other than POST or a null app state.
RpcReply reply_err(int status, std::string_view text) {
  return reply_json(status, object_of("err", std::string(text)));
}

json::Value user_value(const User& user) {
  json::Value v = json::to_value(user);
  return v;
}

// The session of TOKEN as seen from DEVICE: a token works only in requests
// of the computer that signed in with it.
std::optional<OfficeSession> find_session(std::string_view token, std::string_view device) {
  if (token.empty()) return std::nullopt;
  auto sessions = office_state().sessions.lock();
  if (!sessions) return std::nullopt;
  auto it = (*sessions)->find(std::string(token));
  // A wrong device gets the same answer as an unknown token.
  if (it == (*sessions)->end() || it->second.device != device) return std::nullopt;
  // Returns a copy, so callers can use it after the lock is released, but changes to it don't
  // reach the table.
  return it->second;
}

// Does not compare the device: its callers have already matched token and device through
// find_session.
void drop_session(std::string_view token) {
  if (auto sessions = office_state().sessions.lock()) (*sessions)->erase(std::string(token));
}

Result<User> active_user(AppState& state, std::int64_t user_id) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  return require_active_user(*db, user_id);
}

RpcReply login(AppState& state, std::string_view device, std::string_view body) {
  auto in = json::from_text<OfficeLogin>(body);
  if (!in) return reply_err(200, "بيانات غلط: " + in.error());
  User user;
  {
    // The block releases the database before the session table is locked, so login never holds
    // both. The user is moved out because signed_in ends with the block.
    auto db = state.db.lock();
    if (!db) return reply_err(200, db.error());
    auto signed_in = authenticate(**db, in->username, in->password);
    if (!signed_in) return reply_err(200, signed_in.error());
    user = std::move(*signed_in);
  }
  // 24 random bytes become a token of 48 hex characters.
  const std::string token = hex_lower(crypto::random_bytes(24));
  {
    auto sessions = office_state().sessions.lock();
    if (!sessions) return reply_err(200, sessions.error());
    (**sessions)[token] = OfficeSession{user.id, std::string(device), {}};
  }
  json::Value out = json::Value::object();
  out.set("token", token);
  out.set("user", user_value(user));
  return reply_json(200, out);
}

// Remembers the file an export command wrote, so this session may fetch it.
void allow_export(std::string_view token, std::string_view command, const json::Value& value) {
  auto entry = file_command_spec(command);
  const json::Value* path = value.find("path");
  if (!entry || entry->kind != FileKind::Export || !path || !path->is_string()) return;
  std::string canonical = canonical_text(path->as_string());
  if (canonical.empty()) return;
  auto sessions = office_state().sessions.lock();
  if (!sessions) return;
  // Looks the token up again because the session may have ended while the command ran. Using find
  // rather than operator[] keeps an ended session from being recreated.
  auto it = (*sessions)->find(std::string(token));
  if (it != (*sessions)->end()) it->second.downloads.insert(std::move(canonical));
}

json::Value run_forwarded_call(AppHandle& app, AppState& state, std::int64_t user_id,
                               std::string_view token, std::string_view body) {
  auto call = json::from_text<ForwardedCall>(body);
  if (!call) return object_of("err", "بيانات غلط: " + call.error());
  auto user = active_user(state, user_id);
  if (!user) {
    // The token stops working at once, and "relogin" tells the client that signing in again is
    // needed, unlike an ordinary command error.
    drop_session(token);
    json::Value out = object_of("err", user.error());
    out.set("relogin", true);
    return out;
  }
  if (call->cmd == "session_user") return object_of("ok", user_value(*user));
  if (auto refused = prepare_file_args(call->cmd, call->args); !refused)
    return object_of("err", refused.error());
  // The lambda confines the acting-user scope to the routed command; it has ended before the
  // revision is bumped.
  CommandResult result = [&] {
    RemoteCallScope acting(user_id);
    return route_remote_command(RouteContext{&app, &state}, call->cmd, call->args);
  }();
  if (!result) return object_of("err", result.error());
  // Reached only after success, so a failed command leaves the revision alone.
  if (is_mutating_command(call->cmd)) bump_sync_revision(user->id, user->display_name);
  // Must run before the return below moves the result away, since it reads "path" from it.
  allow_export(token, call->cmd, *result);
  return object_of("ok", std::move(*result));
}

RpcReply forwarded_call(AppHandle& app, AppState& state, std::string_view device,
                        std::string_view token, std::string_view body) {
  if (auto session = find_session(token, device))
    return reply_json(200, run_forwarded_call(app, state, session->user_id, token, body));
  // Without a session only the set-up question is answered.
  auto parsed = json::parse(body);
  const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  // The order matters: cmd is tested for null before it is dereferenced. A malformed body ends in
  // the same 401 as any other command.
  if (!parsed || !parsed->is_object() || !cmd || !cmd->is_string() ||
      cmd->as_string() != "setup_status") {
    return reply_err(401, kSessionOver);
  }
  // Stands in for absent "args"; being static, it outlives the call that refers to it.
  static const json::Value kNull;
  const json::Value* args = parsed->find("args");
  CommandResult result =
      route_remote_command(RouteContext{&app, &state}, "setup_status", args ? *args : kNull);
  if (!result) return reply_err(200, result.error());
  return reply_json(200, object_of("ok", std::move(*result)));
}

// The file routes ask for a live session and an active user.
std::optional<RpcReply> file_route_refusal(AppState& state, const std::optional<OfficeSession>& s,
                                           std::string_view token) {
  if (!s) return reply_err(401, kSessionOver);
  if (auto user = active_user(state, s->user_id); !user) {
    drop_session(token);
    json::Value out = object_of("err", user.error());
    out.set("relogin", true);
    return reply_json(200, out);
  }
  // An empty result means the request may go on.
  return std::nullopt;
}

}  // namespace

RpcReply execute_sealed_rpc(AppHandle& app, std::string_view method, std::string_view path,
                            std::string_view target, std::string_view device,
                            std::string_view session, std::string_view body) {
  AppState* state = app.state();
  if (method != "POST" || !state) return reply_err(404, kNotFound);
  if (path == "/rpc/login") return login(*state, device, body);
  if (path == "/rpc/logout") {
    if (auto sessions = office_state().sessions.lock()) {
      auto it = (*sessions)->find(std::string(session));
      if (it != (*sessions)->end() && it->second.device == device) (*sessions)->erase(it);
    }
    // Logout reports ok even when no session matched, so repeating it is harmless to the client.
    return reply_json(200, object_of("ok", json::Value()));
  }
  if (path == "/rpc/call") return forwarded_call(app, *state, device, session, body);
  if (path == "/rpc/upload" || path == "/rpc/download") {
    // This is a snapshot: an export recorded after this point counts only for a later download
    // request. Past the refusal check below, s is known to hold a session.
    const std::optional<OfficeSession> s = find_session(session, device);
    if (auto refused = file_route_refusal(*state, s, session)) return std::move(*refused);
    if (path == "/rpc/upload") {
      auto stored = store_upload(target, body);
      if (!stored) return reply_err(200, stored.error());
      return reply_json(200, object_of("path", std::move(*stored)));
    }
    auto bytes = read_download(body, s->downloads);
    if (!bytes) return reply_err(200, bytes.error());
    return {200, std::move(*bytes), false};
  }
  return reply_err(404, kNotFound);
}

void drop_device_sessions(std::string_view device) {
  if (auto sessions = office_state().sessions.lock())
    std::erase_if(**sessions, [&](const auto& e) { return e.second.device == device; });
}

// Counts tokens, not people: one user signed in twice gives 2. A failed lock gives 0.
std::uint64_t session_count() {
  auto sessions = office_state().sessions.lock();
  return sessions ? (*sessions)->size() : 0;
}

}  // namespace orvel::net
