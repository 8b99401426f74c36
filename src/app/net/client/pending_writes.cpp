#include "app/net/client/pending_writes.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/net/client/pending_record.h"
#include "app/net/wire/secret_args.h"
#include "core/crypto.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/text.h"

namespace orvel::net::pending {
namespace {

std::string sentence_with(std::string_view sentence, std::string_view detail) {
  return std::string(sentence) + " — " + std::string(detail);
}

// A write that could not be put down before it left: it is not sent.
std::string not_kept_text(std::string_view why) {
  return sentence_with(
      "التعديل ما اتبعتش للجهاز الرئيسي: ما قدرناش نسجله على الجهاز ده قبل ما يتبعت", why);
}

// Too many writes of unknown outcome wait already.
std::string bound_text() {
  return "فيه " + isolated(std::to_string(kPendingMax)) +
         " تعديل لسه مش معروف إذا كانت اتسجلت على الجهاز الرئيسي — التعديل ده ما اتبعتش؛ "
         "استنى لما الجهاز الرئيسي يرد عليهم وبعدين اضغط تاني";
}

// The counter's next number, taken.
Result<std::int64_t> take_number(sql::Connection& db) {
  ORVEL_ASSIGN(std::int64_t seq, single_number(db, "SELECT next_seq FROM pending_counter"));
  ORVEL_TRY(sql::execute(db, "UPDATE pending_counter SET next_seq = next_seq + 1"));
  return seq;
}

// The write PRESS of USER_ID through DEVICE sent again: its id and number,
// when its outcome is unknown and its command and arguments are as
// recorded (the page names a new press for a form changed since); none
// otherwise. Which press is a form's latest the page knows: it names no
// other again.
Result<std::optional<WriteSend>> press_again(PendingStore& s, const std::string& device,
                                             std::int64_t user_id, const std::string& cmd,
                                             const json::Value& args, const std::string& press) {
  sql::Connection& db = *s.db;
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT rid, seq, cmd, args, told FROM pending_writes WHERE "
                                   "press = ? AND device = ? AND user_id = ? AND unknown = 1 "
                                   "ORDER BY seq DESC LIMIT 1",
                                   press, device, user_id));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return std::optional<WriteSend>();
  ORVEL_ASSIGN(std::string rid, st.text(0));
  ORVEL_ASSIGN(std::int64_t seq, st.i64(1));
  ORVEL_ASSIGN(std::string was_cmd, st.text(2));
  ORVEL_ASSIGN(std::string was_args, st.text(3));
  ORVEL_ASSIGN(std::optional<std::string> told, st.opt_text(4));
  if (s.sending.contains(rid) || was_cmd != cmd ||
      json::write_sorted(parsed_or_null(was_args)) != json::write_sorted(without_secrets(args)))
    return std::optional<WriteSend>();
  // Told as unknown, it may run again; learnt but not told, it is asked
  // again, and the main device answers it from its record.
  if (told) {
    if (member_text(parsed_or_null(*told), "outcome") == "unknown")
      return std::optional<WriteSend>();
    ORVEL_TRY(relaxed(db));
    ORVEL_TRY(sql::execute(
        db, "UPDATE pending_writes SET told = NULL, told_ms = NULL WHERE rid = ?", rid));
  }
  // One sent with no number goes under the next; it is still asked about
  // with none.
  if (seq == 0) {
    ORVEL_ASSIGN(std::int64_t next, take_number(db));
    seq = next;
  }
  return std::optional<WriteSend>(WriteSend{rid, static_cast<std::uint64_t>(seq), true});
}

Result<std::int64_t> waiting_count(sql::Connection& db, const std::string& device) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT count(*) FROM pending_writes WHERE device = ? AND "
                                   "unknown = 1 AND told IS NULL",
                                   device));
  ORVEL_ASSIGN(bool row, st.step());
  (void)row;
  return st.i64(0);
}

Result<WriteSend> put_down(sql::Connection& db, const std::string& device, std::int64_t user_id,
                           const std::string& cmd, const json::Value& args,
                           const std::string& press) {
  WriteSend sent{hex_lower(crypto::random_bytes(16)), 0, false};
  ORVEL_TRY(durable(db));
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_ASSIGN(std::int64_t seq, take_number(db));
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO pending_writes(rid, seq, device, user_id, cmd, args, press) "
                         "VALUES (?,?,?,?,?,?,?)",
                         sent.rid, seq, device, user_id, cmd, json::write(without_secrets(args)),
                         press));
  ORVEL_TRY(tx.commit());
  sent.seq = static_cast<std::uint64_t>(seq);
  return sent;
}

}  // namespace

}  // namespace orvel::net::pending

namespace orvel::net {

Result<WriteSend> begin_write(const std::string& device, std::int64_t user_id,
                              const std::string& cmd, const json::Value& args,
                              const std::string& press) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  if (Status opened = open_pending(s); !opened) return fail(not_kept_text(opened.error()));
  if (!s.notice.empty()) return fail(std::exchange(s.notice, std::string()));
  auto not_kept = [&](std::string why) {
    why = record_trouble(engine_failure_kind(*s.db, s.path), s.path, why);
    s.db.reset();  // opened again by the next write
    return fail(not_kept_text(why));
  };
  std::optional<WriteSend> sent;
  if (!press.empty()) {
    auto again = press_again(s, device, user_id, cmd, args, press);
    if (!again) return not_kept(std::move(again).error());
    sent = std::move(*again);
  }
  if (!sent) {
    auto waiting = waiting_count(*s.db, device);
    if (!waiting) return not_kept(std::move(waiting).error());
    if (static_cast<std::size_t>(*waiting) >= kPendingMax) return fail(bound_text());
    auto put = put_down(*s.db, device, user_id, cmd, args, press);
    if (!put) return not_kept(std::move(put).error());
    sent = std::move(*put);
  }
  s.sending.insert(sent->rid);
  if (!sent->again) s.first_sends.insert(sent->rid);
  s.sent_args[sent->rid] = args;
  return *sent;
}

Result<std::uint64_t> renumber_write(const std::string& rid, std::uint64_t floor,
                                     std::uint64_t reach) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  if (Status opened = open_pending(s); !opened) return fail(not_kept_text(opened.error()));
  auto moved = [&](sql::Connection& db) -> Result<std::int64_t> {
    constexpr std::uint64_t kTop = INT64_MAX;
    ORVEL_TRY(durable(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    ORVEL_ASSIGN(std::int64_t next, single_number(db, "SELECT next_seq FROM pending_counter"));
    const auto past = static_cast<std::int64_t>(std::min(floor, kTop - 2) + 1);
    if (next < past || static_cast<std::uint64_t>(next) > std::min(reach, kTop - 1)) next = past;
    ORVEL_TRY(sql::execute(db, "UPDATE pending_counter SET next_seq = ?", next + 1));
    // One taken in with no number keeps none for its asks.
    ORVEL_TRY(sql::execute(db, "UPDATE pending_writes SET seq = ? WHERE rid = ? AND seq <> 0", next,
                           rid));
    ORVEL_TRY(tx.commit());
    return next;
  };
  auto next = moved(*s.db);
  if (!next) {
    s.db.reset();  // opened again by the next use
    return fail(not_kept_text(std::move(next).error()));
  }
  return static_cast<std::uint64_t>(*next);
}

void end_write(const std::string& rid, SendEnd end) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  s.sending.erase(rid);
  const bool first = s.first_sends.erase(rid) > 0;
  // Answered, or sent only this once and not run: nothing is left to learn
  // of it, and it is never asked about or told again, also while its
  // record cannot be let go (a full disk). Sent before with no word, it is
  // still unknown.
  if (end == SendEnd::kAnswered || (end == SendEnd::kNotAnswered && first)) {
    s.sent_args.erase(rid);
    s.answered.insert(rid);
  }
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_TRY(relaxed(db));
    if (end == SendEnd::kNoReply)
      return ran(sql::execute(db, "UPDATE pending_writes SET unknown = 1 WHERE rid = ?", rid));
    return let_answered_go(s);
  });
}

std::optional<json::Value> pending_args(const std::string& press, const std::string& cmd) {
  using namespace pending;
  if (press.empty()) return std::nullopt;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  std::optional<json::Value> out;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, args FROM pending_writes WHERE press = ? AND "
                                     "cmd = ? AND unknown = 1 AND told IS NULL ORDER BY seq DESC "
                                     "LIMIT 1",
                                     press, cmd));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return ok();
    ORVEL_ASSIGN(std::string rid, st.text(0));
    if (s.sending.contains(rid)) return ok();
    if (auto it = s.sent_args.find(rid); it != s.sent_args.end()) {
      out = it->second;
    } else {
      ORVEL_ASSIGN(std::string args, st.text(1));
      out = parsed_or_null(args);
    }
    return ok();
  });
  return out;
}

bool writes_at_bound(const std::string& device) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  bool at = false;
  with_record(g_pending, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(std::int64_t waiting, waiting_count(db, device));
    at = static_cast<std::size_t>(waiting) >= kPendingMax;
    return ok();
  });
  return at;
}

}  // namespace orvel::net
