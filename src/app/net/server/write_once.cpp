#include "app/net/server/write_once.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/net/wire/sealed.h"
#include "app/net/wire/secret_args.h"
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

// The sealed refusal of a new id that is not in its computer's order now:
// at or below ORDER's floor, or beyond the reach. It ran nowhere; its sender
// numbers it past the floor and sends it again. An id whose number is among
// those let go may have run before its entry went: the sender is told so.
std::string out_of_order_reply(const OfficeOrder& order, std::int64_t seq) {
  json::Value v = json::Value::object();
  v.set("err", std::string(kOutOfOrder));
  v.set("floor", order.floor);
  v.set("reach", order_reach(order.floor));
  if (seq <= order.pruned_through) v.set("unknown", true);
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

std::int64_t order_reach(std::int64_t floor) {
  const std::int64_t from = std::max(static_cast<std::int64_t>(clock_ms()) * 1000, floor);
  return from > INT64_MAX - kOrderReachMarginMicros ? INT64_MAX : from + kOrderReachMarginMicros;
}

std::string write_body_hash(std::int64_t user_id, std::string_view cmd, const json::Value& args) {
  std::string text = std::to_string(user_id);
  text += '\n';
  text += cmd;
  text += '\n';
  text += json::write_sorted(without_secrets(args));
  return hex_lower(crypto::sha256(text));
}

std::string run_write_once(AppState& state, RequestGate& gate, const WriteRequest& request,
                           const std::function<json::Value()>& run, std::chrono::milliseconds waits,
                           std::optional<std::string_view> secret_kept) {
  RequestGate::Hold hold(gate, gate_key(request.device, request.rid), Clock::now() + waits);
  if (!hold.held()) return still_running_reply();
  {
    auto db = state.db.lock();
    if (!db) return err_reply(db.error());
    auto found = find_office_request(**db, request.device, request.rid);
    if (!found) return err_reply(found.error());
    if (*found) {
      const OfficeRequest& entry = **found;
      if (!entry.body_hash.empty() && entry.body_hash != request.body_hash)
        return err_reply(kRequestIdTaken);
      return kept_reply(entry);
    }
    auto order = office_order(**db, request.device);
    if (!order) return err_reply(order.error());
    if (request.seq <= order->floor || request.seq > order_reach(order->floor))
      return out_of_order_reply(*order, request.seq);
  }
  const std::int64_t at = unix_now();
  // The floor is read again in the write's own transaction: a later write
  // of its computer that ran while this one ran keeps its change from being
  // stored, and it goes again past it.
  std::optional<std::string> out_of_order;
  auto record = [&](sql::Connection& conn, const OfficeRequest& entry) -> Status {
    ORVEL_ASSIGN(OfficeOrder order, office_order(conn, request.device));
    if (request.seq <= order.floor) {
      out_of_order = out_of_order_reply(order, request.seq);
      return fail(std::string(kOutOfOrder));
    }
    return record_office_request(conn, request.device, request.rid, entry, at);
  };
  json::Value answer;
  bool rode = false;
  {
    sql::CommitRider rider([&](sql::Connection& conn) {
      return record(conn, OfficeRequest{request.body_hash, request.seq, true, std::nullopt});
    });
    answer = run();
    rode = rider.rode();
  }
  if (out_of_order) return *out_of_order;
  const bool succeeded = answer.find("ok") != nullptr;
  std::string reply = json::write_sorted(answer);
  if (!rode && !succeeded && !answers_the_write(answer)) return reply;  // the id stays free
  // A reply that carries a live secret goes to the sender alone: what is
  // kept tells a copy, or an ask, that the write landed.
  const std::string in_place = succeeded && secret_kept ? err_reply(*secret_kept) : std::string();
  const std::string& kept_text = in_place.empty() ? reply : in_place;
  // The reply goes beside the entry (a refusal is the entry); when this
  // fails a landed write's entry still says it landed.
  auto db = state.db.lock();
  if (!db) return reply;
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return reply;
  Status kept =
      rode ? keep_office_reply(**db, request.device, request.rid, kept_text)
           : record(**db, OfficeRequest{request.body_hash, request.seq, succeeded, kept_text});
  // Passed by a later write of its computer while it ran, having changed
  // nothing: it is sent again past it.
  if (out_of_order) return *out_of_order;
  if (!kept) return reply;
  // Entries past their time go with the writes that come, a step each; the
  // reply is kept whether or not older entries are left.
  if (prune_office_requests(**db, at).has_value()) (void)tx->commit();
  return reply;
}

std::string ask_gate_key(const std::string& device) { return "ask\n" + device; }

Result<json::Value> write_outcomes(AppState& state, const RequestGate& gate,
                                   const std::string& device, const std::vector<OutcomeAsk>& asks) {
  json::Value out = json::Value::object();
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(const OfficeOrder order, office_order(*db, device));
  const std::int64_t reach = order_reach(order.floor);
  std::int64_t closes = 0;
  for (const OutcomeAsk& ask : asks) {
    if (out.find(ask.rid)) continue;  // asked twice: one id
    json::Value outcome = json::Value::object();
    // A write still running is told so at once; its copy, when it ends, is
    // what the next ask reads.
    if (gate.held(gate_key(device, ask.rid))) {
      outcome.set("running", true);
      out.set(ask.rid, std::move(outcome));
      continue;
    }
    ORVEL_ASSIGN(auto found, find_office_request(*db, device, ask.rid));
    if (found) {
      outcome.set("landed", found->landed);
      if (found->reply) outcome.set("reply", *found->reply);
    } else if (ask.seq <= order.pruned_through) {
      outcome.set("unknown", true);
    } else {
      // Never run: closed from now on, with every id numbered up to it. One
      // numbered beyond the reach never ran either (and no copy of it runs
      // while it is), but moves no floor.
      if (ask.seq <= reach) closes = std::max(closes, ask.seq);
      outcome.set("landed", false);
    }
    out.set(ask.rid, std::move(outcome));
  }
  if (closes > order.floor) ORVEL_TRY(raise_office_floor(*db, device, closes));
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
