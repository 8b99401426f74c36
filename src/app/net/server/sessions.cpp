#include "app/net/server/sessions.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/dispatch/commands.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/router.h"
#include "app/login_throttle.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/file_commands.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/secret_args.h"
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

RpcReply reply_json(int status, const json::Value& value) {
  return {status, json::write_sorted(value), true};
}

RpcReply reply_err(int status, std::string_view text) {
  return reply_json(status, object_of("err", std::string(text)));
}

json::Value user_value(const User& user) {
  json::Value v = json::to_value(user);
  return v;
}

// Deletes the transfer files of sessions that have ended; called with no lock held.
void release(const std::vector<OfficeSession>& ended) {
  for (const OfficeSession& s : ended) remove_transfer_files(s.files);
}

// Moves the sessions of DEVICE out of SESSIONS into ENDED (their tokens
// into TOKENS when given).
void take_device_sessions(std::unordered_map<std::string, OfficeSession>& sessions,
                          std::string_view device, std::vector<OfficeSession>& ended,
                          std::vector<std::string>* tokens = nullptr) {
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (it->second.device != device) {
      ++it;
      continue;
    }
    if (tokens) tokens->push_back(it->first);
    ended.push_back(std::move(it->second));
    it = sessions.erase(it);
  }
}

// The latest sessions a sign-in of the same computer ended, by token with
// their computer: a program signs in again under a new token and never
// sends the old one again, so one that comes is another computer's, working
// under the same pairing. A few are kept; only their words depend on them.
constexpr std::size_t kTakenSessionsKept = 64;
std::mutex g_taken_mutex;
std::deque<std::pair<std::string, std::string>> g_taken_sessions;

void note_taken_sessions(std::string_view device, std::vector<std::string> tokens) {
  std::lock_guard g(g_taken_mutex);
  for (std::string& token : tokens) {
    g_taken_sessions.emplace_back(std::move(token), std::string(device));
    if (g_taken_sessions.size() > kTakenSessionsKept) g_taken_sessions.pop_front();
  }
}

bool taken_by_another_sign_in(std::string_view token, std::string_view device) {
  if (token.empty()) return false;
  std::lock_guard g(g_taken_mutex);
  return std::ranges::any_of(g_taken_sessions, [&](const auto& taken) {
    return taken.first == token && taken.second == device;
  });
}

// The session of TOKEN as seen from DEVICE: a token works only in requests
// of the computer that signed in with it, and only until it has been idle
// for kSessionIdle. A found session counts as used now.
std::optional<OfficeSession> find_session(std::string_view token, std::string_view device) {
  if (token.empty()) return std::nullopt;
  std::vector<OfficeSession> ended;
  {
    auto sessions = office_state().sessions.lock();
    if (!sessions) return std::nullopt;
    auto it = (*sessions)->find(std::string(token));
    if (it == (*sessions)->end() || it->second.device != device) return std::nullopt;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now - it->second.last_used <= kSessionIdle) {
      it->second.last_used = now;
      return it->second;
    }
    ended.push_back(std::move(it->second));
    (*sessions)->erase(it);
  }
  release(ended);
  return std::nullopt;
}

void drop_session(std::string_view token) {
  std::vector<OfficeSession> ended;
  if (auto sessions = office_state().sessions.lock()) {
    auto it = (*sessions)->find(std::string(token));
    if (it == (*sessions)->end()) return;
    ended.push_back(std::move(it->second));
    (*sessions)->erase(it);
  }
  release(ended);
}

Result<User> active_user(AppState& state, std::int64_t user_id) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  return require_active_user(*db, user_id);
}

// A session's account that could not be had: the session ends and the other
// computer is asked to sign in again, unless this program is closing, which
// says nothing of the account.
json::Value account_refusal(std::string_view token, const std::string& error) {
  json::Value out = object_of("err", error);
  if (error == kClosingText) return out;
  drop_session(token);
  out.set("relogin", true);
  return out;
}

RpcReply login(AppState& state, std::string_view device, std::string_view body) {
  auto in = json::from_text<OfficeLogin>(body);
  if (!in) return reply_err(200, "بيانات غلط: " + in.error());
  // The same throttle, texts and timing as a sign-in on this computer,
  // counted for this linked computer alone.
  auto signed_in =
      throttled_authenticate(state, linked_computer_source(device), in->username, in->password);
  if (!signed_in) return reply_err(200, signed_in.error());
  const User user = std::move(*signed_in);
  const std::string token = hex_lower(crypto::random_bytes(24));
  std::vector<OfficeSession> ended;
  std::vector<std::string> taken;
  {
    auto sessions = office_state().sessions.lock();
    if (!sessions) return reply_err(200, sessions.error());
    // A computer holds one session: its earlier one ends here.
    take_device_sessions(**sessions, device, ended, &taken);
    OfficeSession session;
    session.user_id = user.id;
    session.device = std::string(device);
    session.last_used = std::chrono::steady_clock::now();
    (**sessions)[token] = std::move(session);
  }
  note_taken_sessions(device, std::move(taken));
  release(ended);
  json::Value out = json::Value::object();
  out.set("token", token);
  out.set("user", user_value(user));
  return reply_json(200, out);
}

// Gives the session of TOKEN the file at PATH (canonical).
void grant_file(std::string_view token, std::string path) {
  if (path.empty()) return;
  auto sessions = office_state().sessions.lock();
  if (!sessions) return;
  auto it = (*sessions)->find(std::string(token));
  if (it != (*sessions)->end()) it->second.files.insert(std::move(path));
}

// Takes the transfer file at PATH (canonical) from the session of TOKEN and
// removes it.
void drop_file(std::string_view token, const std::string& path) {
  if (path.empty()) return;
  if (auto sessions = office_state().sessions.lock()) {
    auto it = (*sessions)->find(std::string(token));
    if (it != (*sessions)->end()) it->second.files.erase(path);
  }
  remove_transfer_files({path});
}

// Remembers the file an export command wrote, so this session may fetch it.
void allow_export(std::string_view token, std::string_view command, const json::Value& value) {
  auto entry = file_command_entry(command);
  const json::Value* path = value.find("path");
  if (!entry || entry->kind != FileKind::Export || !path || !path->is_string()) return;
  grant_file(token, canonical_text(path->as_string()));
}

json::Value run_forwarded_call(AppHandle& app, AppState& state, const OfficeSession& session,
                               std::string_view token, ForwardedCall& call) {
  auto user = active_user(state, session.user_id);
  if (!user) return account_refusal(token, user.error());
  if (call.cmd == "session_user") return object_of("ok", user_value(*user));
  // Only this session's own transfer files may be handed to the command.
  SessionFilesScope own_files(session.files);
  auto made = prepare_file_args(call.cmd, call.args);
  if (!made) return object_of("err", made.error());
  grant_file(token, *made);
  CommandResult result = [&] {
    RemoteCallScope acting(session.user_id);
    return route_remote_command(RouteContext{&app, &state}, call.cmd, call.args);
  }();
  if (!result) {
    // A command that failed hands nothing over: the file it was to write
    // goes, whatever of it was made.
    drop_file(token, *made);
    return object_of("err", result.error());
  }
  if (writes_data(call.cmd)) bump_sync_revision(user->id, user->display_name);
  allow_export(token, call.cmd, *result);
  return object_of("ok", std::move(*result));
}

// A request id is a short text the linked computer chose.
constexpr std::size_t kRequestIdMax = 64;
// At most this many ids are asked about at once.
constexpr std::size_t kOutcomeIdsMax = 256;

bool usable_request_id(std::string_view rid) { return !rid.empty() && rid.size() <= kRequestIdMax; }

// A copy of a file command's write answered from the record: the file its
// kept REPLY names is handed to the session of TOKEN that asks, since the
// session that ran it may have ended since. An export's file, as when it
// ran; any other only while it is still in the transfer folder.
void regrant_kept_file(std::string_view token, std::string_view cmd, std::string_view reply) {
  auto entry = file_command_entry(cmd);
  auto parsed = json::parse(reply);
  const json::Value* value = parsed ? parsed->find("ok") : nullptr;
  if (!entry || !value) return;
  if (entry->kind == FileKind::Export) return allow_export(token, cmd, *value);
  const json::Value* path = value->is_string() ? value : value->find("path");
  auto folder = net_tmp_dir();
  if (!path || !path->is_string() || !folder) return;
  std::string canonical = canonical_text(path->as_string());
  if (!canonical.empty() &&
      std::filesystem::path(canonical).parent_path() == canonical_text(*folder))
    grant_file(token, std::move(canonical));
}

RpcReply forwarded_call(AppHandle& app, AppState& state, std::string_view device,
                        std::string_view token, std::string_view body) {
  auto call = json::from_text<ForwardedCall>(body);
  if (auto session = find_session(token, device)) {
    if (!call) return reply_err(200, "بيانات غلط: " + call.error());
    bool ran = false;
    auto run = [&] {
      ran = true;
      return run_forwarded_call(app, state, *session, token, *call);
    };
    if (!runs_once(call->cmd)) return {200, json::write_sorted(run()), true};
    // A write runs once under its id, for the computer that sent it, in the
    // order that computer numbered it: sent again, it gets the reply it had,
    // whatever happened between. One without both is not run.
    if (!usable_request_id(call->rid) || call->seq <= 0) return reply_err(200, kWriteWithoutOrder);
    const WriteRequest request{std::string(device), call->rid, call->seq,
                               write_body_hash(session->user_id, call->cmd, call->args)};
    std::string reply = run_write_once(state, office_state().requests, request, run,
                                       kCopyWaitsAtMost, secret_reply_kept(call->cmd));
    if (!ran) regrant_kept_file(token, call->cmd, reply);
    return {200, std::move(reply), true};
  }
  // Without a session only the set-up question is answered.
  if (!call || call->cmd != "setup_status")
    return reply_err(
        401, taken_by_another_sign_in(token, device) ? kSessionTakenElsewhere : kSessionOver);
  CommandResult result =
      route_remote_command(RouteContext{&app, &state}, "setup_status", call->args);
  if (!result) return reply_err(200, result.error());
  return reply_json(200, object_of("ok", std::move(*result)));
}

// A number in a computer's order, from 1; 0 for anything else.
std::int64_t order_number(const json::Value& v) {
  if (v.type() == json::Type::Int) return std::max<std::int64_t>(0, v.as_int());
  if (v.type() == json::Type::UInt && v.as_uint() <= INT64_MAX)
    return static_cast<std::int64_t>(v.as_uint());
  return 0;
}

// The ids BODY asks about: {"asks": [{"rid", "seq"}]}, each with its number
// in the asking computer's order.
std::optional<std::vector<OutcomeAsk>> outcome_asks(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* list = parsed->find("asks");
  if (!list || !list->is_array() || list->as_array().size() > kOutcomeIdsMax) return std::nullopt;
  std::vector<OutcomeAsk> out;
  for (const json::Value& item : list->as_array()) {
    const json::Value* rid = item.is_object() ? item.find("rid") : nullptr;
    if (!rid || !rid->is_string() || !usable_request_id(rid->as_string())) return std::nullopt;
    OutcomeAsk ask;
    ask.rid = rid->as_string();
    if (const json::Value* seq = item.find("seq")) ask.seq = order_number(*seq);
    out.push_back(std::move(ask));
  }
  return out;
}

// "/rpc/outcome": what became of the writes this computer sent under the
// ids of BODY. It needs no session: the record belongs to the paired
// computer, and a main device started again has none. One ask of a
// computer at a time; it waits for nothing, so another computer's calls
// wait at most for its one transaction.
RpcReply write_outcome_reply(AppState& state, std::string_view device, std::string_view body) {
  std::optional<std::vector<OutcomeAsk>> asks = outcome_asks(body);
  if (!asks) return reply_err(200, "بيانات غلط: asks");
  RequestGate& gate = office_state().requests;
  RequestGate::Hold asking(gate, ask_gate_key(std::string(device)),
                           std::chrono::steady_clock::now());
  if (!asking.held()) return reply_err(200, kAskBusy);
  auto outcomes = write_outcomes(state, gate, std::string(device), *asks);
  if (!outcomes) return reply_err(200, outcomes.error());
  return reply_json(200, object_of("ok", std::move(*outcomes)));
}

// The file a download of BODY asks for, when it is one a command of the
// session wrote into the transfer folder; else empty.
std::string written_transfer_file(std::string_view body, const OfficeSession& s) {
  auto request = json::parse(body);
  const json::Value* path = request ? request->find("path") : nullptr;
  if (!path || !path->is_string()) return {};
  std::string canonical = canonical_text(path->as_string());
  if (canonical.empty() || !s.files.contains(canonical) || s.uploads.contains(canonical)) return {};
  return canonical;
}

// The file routes ask for a live session and an active user.
std::optional<RpcReply> file_route_refusal(AppState& state, const std::optional<OfficeSession>& s,
                                           std::string_view token) {
  if (!s) return reply_err(401, kSessionOver);
  if (auto user = active_user(state, s->user_id); !user)
    return reply_json(200, account_refusal(token, user.error()));
  return std::nullopt;
}

// Clears a session's upload mark when its upload ends, however it ends.
class UploadMark {
 public:
  explicit UploadMark(std::string_view token) : token_(token) {}
  UploadMark(const UploadMark&) = delete;
  UploadMark& operator=(const UploadMark&) = delete;
  ~UploadMark() {
    if (auto sessions = office_state().sessions.lock()) {
      auto it = (*sessions)->find(token_);
      if (it != (*sessions)->end()) it->second.uploading = false;
    }
  }

 private:
  std::string token_;
};

// "/rpc/upload" of a known session: writers only, one upload at a time, and
// no more than kUploadQuota of its uploads on disk at once.
RpcReply upload(AppState& state, std::string_view token, std::string_view target,
                std::string_view body) {
  std::map<std::string, std::uint64_t> uploads;
  std::int64_t user_id = 0;
  {
    auto sessions = office_state().sessions.lock();
    if (!sessions) return reply_err(401, kSessionOver);
    auto it = (*sessions)->find(std::string(token));
    if (it == (*sessions)->end()) return reply_err(401, kSessionOver);
    if (it->second.uploading) return reply_err(200, kUploadBusy);
    it->second.uploading = true;
    uploads = it->second.uploads;
    user_id = it->second.user_id;
  }
  UploadMark mark(token);
  {
    // Uploads feed commands that change data: writers only.
    RemoteCallScope acting(user_id);
    if (auto writer = require_writer(state, kWriterRoles); !writer)
      return reply_err(200, writer.error());
  }
  // Files cleaned from the folder meanwhile no longer count.
  std::erase_if(uploads, [](const auto& e) {
    std::error_code ec;
    return !std::filesystem::exists(e.first, ec);
  });
  std::uint64_t held = 0;
  for (const auto& entry : uploads) held += entry.second;
  if (held + body.size() > kUploadQuota) return reply_err(200, kUploadQuotaFull);
  auto stored = store_upload(target, body);
  if (!stored) return reply_err(200, stored.error());
  uploads[*stored] = body.size();
  bool kept = false;
  if (auto sessions = office_state().sessions.lock()) {
    auto it = (*sessions)->find(std::string(token));
    if (it != (*sessions)->end()) {
      it->second.uploads = std::move(uploads);
      it->second.files.insert(*stored);
      kept = true;
    }
  }
  if (!kept) {
    // The session ended while the file was written: it belongs to nobody.
    remove_transfer_files({*stored});
    return reply_err(401, kSessionOver);
  }
  return reply_json(200, object_of("path", std::move(*stored)));
}

}  // namespace

RpcReply execute_sealed_rpc(AppHandle& app, std::string_view method, std::string_view path,
                            std::string_view target, std::string_view device,
                            std::string_view session, std::string_view body) {
  AppState* state = app.state();
  if (method != "POST" || !state) return reply_err(404, kNotFound);
  if (path == "/rpc/login") return login(*state, device, body);
  if (path == "/rpc/logout") {
    if (find_session(session, device)) drop_session(session);
    return reply_json(200, object_of("ok", json::Value()));
  }
  if (path == "/rpc/call") return forwarded_call(app, *state, device, session, body);
  if (path == "/rpc/outcome") return write_outcome_reply(*state, device, body);
  // Answered sealed at all, it tells the computer that it is paired still.
  if (path == "/rpc/paired") return reply_json(200, object_of("ok", true));
  if (path == "/rpc/upload" || path == "/rpc/download") {
    const std::optional<OfficeSession> s = find_session(session, device);
    if (auto refused = file_route_refusal(*state, s, session)) return std::move(*refused);
    if (path == "/rpc/upload") return upload(*state, session, target, body);
    auto bytes = read_download(body, s->files);
    // A file a command wrote for the session is fetched once: it leaves the
    // transfer folder whether it went whole or not. An upload stays for the
    // commands that read it (a preview, then the import).
    drop_file(session, written_transfer_file(body, *s));
    if (!bytes) return reply_err(200, bytes.error());
    return {200, std::move(*bytes), false};
  }
  return reply_err(404, kNotFound);
}

void drop_device_sessions(std::string_view device) {
  std::vector<OfficeSession> ended;
  if (auto sessions = office_state().sessions.lock())
    take_device_sessions(**sessions, device, ended);
  release(ended);
}

void end_all_sessions() {
  std::vector<OfficeSession> ended;
  if (auto sessions = office_state().sessions.lock()) {
    for (auto& entry : **sessions) ended.push_back(std::move(entry.second));
    (*sessions)->clear();
  }
  release(ended);
}

std::uint64_t session_count() {
  auto sessions = office_state().sessions.lock();
  if (!sessions) return 0;
  const SteadyTime now = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(std::ranges::count_if(
      **sessions, [now](const auto& e) { return now - e.second.last_used <= kSessionIdle; }));
}

}  // namespace orvel::net
