#include "app/net/write_once.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/net/sealed.h"
#include "app/state.h"
#include "core/crypto.h"
#include "core/json/write.h"
#include "core/lock.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "store/office_requests.h"

namespace orvel::net {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t unix_now() { return static_cast<std::int64_t>(clock_ms() / 1000); }

std::string err_reply(std::string_view text) {
  json::Value v = json::Value::object();
  v.set("err", std::string(text));
  return json::write_sorted(v);
}

std::string still_running_reply() {
  json::Value v = json::Value::object();
  v.set("err", std::string(kRequestStillRunning));
  v.set("running", true);
  return json::write_sorted(v);
}

std::string gate_key(const std::string& device, const std::string& rid) {
  return device + '\n' + rid;
}

// The reply kept for ENTRY, answered to a copy of the same write.
std::string kept_reply(const OfficeRequest& entry) {
  if (entry.landed) return entry.reply ? *entry.reply : err_reply(kReplyNotKept);
  return entry.reply ? *entry.reply : err_reply(kRequestClosed);
}

// Whether ANSWER, a refusal that changed nothing, is the write's own answer:
// not when the session was refused (the write never ran for it) or this
// program was closing, for then a copy sent again should run.
bool answers_the_write(const json::Value& answer) {
  if (const json::Value* relogin = answer.find("relogin"); relogin && relogin->is_bool())
    if (relogin->as_bool()) return false;
  const json::Value* err = answer.find("err");
  return !(err && err->is_string() && err->as_string() == kClosingText);
}

}  // namespace

std::string write_body_hash(std::int64_t user_id, std::string_view cmd, const json::Value& args) {
  std::string text = std::to_string(user_id);
  text += '\n';
  text += cmd;
  text += '\n';
  text += json::write_sorted(args);
  return hex_lower(crypto::sha256(text));
}

std::string run_write_once(AppState& state, RequestGate& gate, const WriteRequest& request,
                           const std::function<json::Value()>& run,
                           std::chrono::milliseconds waits) {
  RequestGate::Hold hold(gate, gate_key(request.device, request.rid), Clock::now() + waits);
  if (!hold.held()) return still_running_reply();
  {
    auto db = state.db.lock();
    if (!db) return err_reply(db.error());
    auto found = find_office_request(**db, request.device, request.rid);
    if (!found) return err_reply(found.error());
    if (*found) {
      const OfficeRequest& entry = **found;
      // A closed id carries no write of its own: any copy is refused.
      if (!entry.body_hash.empty() && entry.body_hash != request.body_hash)
        return err_reply(kRequestIdTaken);
      return kept_reply(entry);
    }
  }
  const std::int64_t at = unix_now();
  const OfficeRequest ran{request.body_hash, true, std::nullopt};
  json::Value answer;
  bool rode = false;
  {
    sql::CommitRider rider([&](sql::Connection& conn) {
      return record_office_request(conn, request.device, request.rid, ran, at);
    });
    answer = run();
    rode = rider.rode();
  }
  const bool succeeded = answer.find("ok") != nullptr;
  std::string reply = json::write_sorted(answer);
  if (!rode && !succeeded && !answers_the_write(answer)) return reply;  // the id stays free
  // The reply goes beside the entry (a refusal is the entry); when this
  // fails a landed write's entry still says it landed.
  if (auto db = state.db.lock()) {
    auto tx = sql::Transaction::begin(**db);
    if (tx) {
      Status kept =
          rode ? keep_office_reply(**db, request.device, request.rid, reply)
               : record_office_request(**db, request.device, request.rid,
                                       OfficeRequest{request.body_hash, succeeded, reply}, at);
      // Entries past their time go with the writes that come, a step each.
      if (kept && prune_office_requests(**db, at)) (void)tx->commit();
    }
  }
  return reply;
}

Result<json::Value> write_outcomes(AppState& state, RequestGate& gate, const std::string& device,
                                   const std::vector<OutcomeAsk>& asks, std::int64_t now_ms,
                                   std::chrono::milliseconds waits) {
  // Every id's run is waited for first, all within one deadline, before the
  // database is taken: an id still running is told so.
  const auto deadline = Clock::now() + waits;
  std::vector<std::unique_ptr<RequestGate::Hold>> holds;
  for (const OutcomeAsk& ask : asks)
    holds.push_back(std::make_unique<RequestGate::Hold>(gate, gate_key(device, ask.rid), deadline));
  // The record vouches for ids first sent within the time it keeps its
  // entries, less a day for the two clocks. A copy can come only within the
  // clock window of its last send, which may have gone on for a call's 300
  // seconds (a busy main device's tries again), and a minute more.
  const std::int64_t vouches_ms = (kOfficeRequestKeepSeconds - 24 * 3600) * 1000;
  const std::int64_t copies_ms = static_cast<std::int64_t>(kClockWindowMs) + 360'000;
  json::Value out = json::Value::object();
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  bool closed = false;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const OutcomeAsk& ask = asks[i];
    json::Value outcome = json::Value::object();
    if (!holds[i]->held()) {
      outcome.set("running", true);
      out.set(ask.rid, std::move(outcome));
      continue;
    }
    ORVEL_ASSIGN(auto found, find_office_request(*db, device, ask.rid));
    if (found) {
      outcome.set("landed", found->landed);
      if (found->reply) outcome.set("reply", *found->reply);
    } else if (ask.first_ms && now_ms - ask.first_ms > vouches_ms) {
      outcome.set("unknown", true);
    } else {
      // Never run. A copy that may still come is refused from now on; an
      // ask that gives no times is answered as before it gave them.
      if (!ask.last_ms || now_ms - ask.last_ms <= copies_ms) {
        ORVEL_TRY(record_office_request(*db, device, ask.rid,
                                        OfficeRequest{"", false, std::nullopt}, now_ms / 1000));
        closed = true;
      }
      outcome.set("landed", false);
    }
    out.set(ask.rid, std::move(outcome));
  }
  if (closed) ORVEL_TRY(bound_unrun_requests(*db, device));
  ORVEL_TRY(tx.commit());
  return out;
}

Status forget_device_writes(AppState& state, const std::string& device) {
  for (bool more = true; more;) {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
    ORVEL_ASSIGN(more, forget_device_requests(*db, device));
    ORVEL_TRY(tx.commit());
  }
  return ok();
}

}  // namespace orvel::net
