/*
 * Runs a write once per device and request id, and answers later copies from the stored entry. A
 * call holds the id in the gate, looks for an entry, runs the write only if there is none, then
 * stores the reply. Asking for outcomes takes the same hold, so it waits for a run in progress,
 * and it closes an id that has no entry. Both paths take the gate before the database lock.
 */
#include "app/net/reply_log.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "app/state.h"
#include "core/crypto.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "store/office_requests.h"

namespace orvel::net {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string err_reply(std::string_view text) {
  json::Value v = json::Value::object();
  v.set("err", std::string(text));
  return json::write_sorted(v);
}

// The newline keeps the two parts apart: device "a" with rid "bc" and device "ab" with rid "c"
// give different keys.
std::string gate_key(const std::string& device, const std::string& rid) {
  return device + '\n' + rid;
}

// Old entries go at most once a minute, with a write's own record.
Status prune_now_and_then(sql::Connection& db, std::int64_t now) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t before = last.load();
  // Of several threads that read the same old time, the exchange lets one through to prune; the
  // others return ok at once.
  if (now - before < 60 || !last.compare_exchange_strong(before, now)) return ok();
  return prune_office_requests(db, now);
}

// The reply kept for ENTRY, answered to a copy of the same write.
std::string kept_reply(const OfficeRequest& entry) {
  if (!entry.landed) return err_reply(kRequestClosed);
  return entry.reply ? *entry.reply : err_reply(kReplyNotKept);
}

}  // namespace

RequestGate::Hold::Hold(RequestGate& gate, std::string key) : gate_(gate), key_(std::move(key)) {
  std::unique_lock lock(gate_.mutex_);
  if (gate_.held_.contains(key_)) {
    ++gate_.waiting_;
    // One condition variable serves every key, so a wake-up may be for another id and the wait
    // checks its own key again.
    gate_.released_.wait(lock, [&] { return !gate_.held_.contains(key_); });
    --gate_.waiting_;
  }
  gate_.held_.insert(key_);
}

RequestGate::Hold::~Hold() {
  {
    std::lock_guard g(gate_.mutex_);
    gate_.held_.erase(key_);
  }
  gate_.released_.notify_all();
}

std::size_t RequestGate::waiting() const {
  std::lock_guard g(mutex_);
  return waiting_;
}

std::string write_body_hash(std::int64_t user_id, std::string_view cmd, const json::Value& args) {
  std::string text = std::to_string(user_id);
  text += '\n';
  text += cmd;
  text += '\n';
  text += json::write_sorted(args);
  return hex_lower(crypto::sha256(text));
}

std::string run_write_once(AppState& state, RequestGate& gate, const WriteRequest& request,
                           const std::function<json::Value()>& run) {
  RequestGate::Hold hold(gate, gate_key(request.device, request.rid));
  {
    // This lock ends with the block, before RUN is called, because RUN may take the database lock
    // itself.
    auto db = state.db.lock();
    if (!db) return err_reply(db.error());
    auto found = find_office_request(**db, request.device, request.rid);
    if (!found) return err_reply(found.error());
    if (*found) {
      // Hashes are compared only for landed entries; a closed id is refused through kept_reply
      // whichever write it comes with.
      if ((*found)->landed && (*found)->body_hash != request.body_hash)
        return err_reply(kRequestIdTaken);
      return kept_reply(**found);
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
    // The rider must exist while RUN works, so that the entry commits with the write's own
    // transaction; rode then tells whether that happened.
    answer = run();
    rode = rider.rode();
  }
  const bool succeeded = answer.find("ok") != nullptr;
  std::string reply = json::write_sorted(answer);
  if (!rode && !succeeded) return reply;  // nothing landed: the id stays free
  // The reply goes beside the entry; when this fails the write still
  // landed, and its entry says so.
  if (auto db = state.db.lock()) {
    auto tx = sql::Transaction::begin(**db);
    if (tx) {
      // When the rider wrote the entry only the reply is missing; otherwise, as for a success that
      // changed nothing, entry and reply are stored together here.
      Status kept = rode ? keep_office_reply(**db, request.device, request.rid, reply)
                         : record_office_request(**db, request.device, request.rid,
                                                 OfficeRequest{request.body_hash, true, reply}, at);
      if (kept) kept = prune_now_and_then(**db, at);
      if (kept) (void)tx->commit();
    }
  }
  return reply;
}

Result<json::Value> write_outcomes(AppState& state, RequestGate& gate, const std::string& device,
                                   const std::vector<std::string>& rids) {
  json::Value out = json::Value::object();
  for (const std::string& rid : rids) {
    RequestGate::Hold hold(gate, gate_key(device, rid));
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(auto found, find_office_request(*db, device, rid));
    json::Value outcome = json::Value::object();
    if (!found) {
      // Never run, and now never will: a copy still on its way is refused.
      ORVEL_TRY(record_office_request(*db, device, rid, OfficeRequest{"", false, std::nullopt},
                                      unix_now()));
      outcome.set("landed", false);
    } else {
      outcome.set("landed", found->landed);
      if (found->landed && found->reply) outcome.set("reply", *found->reply);
    }
    out.set(rid, std::move(outcome));
  }
  return out;
}

}  // namespace orvel::net
