/*
 * Keeps account of writes sent to the main device whose outcome was not learnt, until their user
 * has been told. A row of pending_writes with unknown = 1 and no `told` is still open:
 * writes_to_ask lists it, settle_write stores the answer in `told`, and take_told hands that to
 * the user and deletes the row. file_coming and file_came bracket the fetching of a file by a row
 * that is told from the start. The entry points hold g_pending_mutex throughout, since the record
 * and the sets `sending`, `fetching` and `answered` must agree.
 */
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/net/client/pending_record.h"
#include "app/net/client/pending_writes.h"
#include "app/net/wire/file_commands.h"
#include "app/net/wire/secret_args.h"
#include "core/crypto.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/text.h"

namespace orvel::net::pending {
namespace {

// What became of a write is kept for its user this long after it was
// learnt; a user who never signs in here again is not waited for for good.
constexpr std::int64_t kToldKeepMs = 30LL * 24 * 3600 * 1000;

}  // namespace

// Builds the object stored in `told` and later handed to the user. A landed file command gets
// "file": true and no reply; otherwise `ok` is preferred to `err`, and with neither, as for
// "unknown", the outcome stands alone. `args` is copied in as given, so secrets must be taken out
// beforehand.
json::Value told_item(const std::string& cmd, const json::Value& args, const std::string& press,
                      const WriteOutcome& o) {
  json::Value v = json::Value::object();
  v.set("cmd", cmd);
  v.set("args", args);
  if (!press.empty()) v.set("press", press);
  v.set("outcome", o.outcome);
  // A file the main device made for a write is not here: the write is told,
  // not its reply, which names a file of the main device's.
  if (o.outcome == "landed" && file_command_entry(cmd)) {
    v.set("file", true);
  } else if (o.ok) {
    v.set("ok", *o.ok);
  } else if (o.err) {
    v.set("err", *o.err);
  }
  return v;
}

// What is told of a write whose outcome the main device cannot vouch for.
json::Value unknown_item(const std::string& cmd, const json::Value& args,
                         const std::string& press) {
  return told_item(cmd, args, press, WriteOutcome{"unknown", std::nullopt, std::nullopt});
}

// Stores the outcome and the time it was learnt, then clears out old ones of all users. The row
// just told carries the present time and so survives; one told on day 1 goes with the first
// outcome noted after day 31. Nothing is cleared between such calls. The callers here wrap both
// statements in a transaction.
Status note_told(sql::Connection& db, const std::string& rid, const json::Value& told) {
  ORVEL_TRY(sql::execute(db, "UPDATE pending_writes SET told = ?, told_ms = ? WHERE rid = ?",
                         json::write(told), wall_ms(), rid));
  // Outcomes nobody came for in time go with their writes.
  ORVEL_TRY(sql::execute(db, "DELETE FROM pending_writes WHERE told IS NOT NULL AND told_ms < ?",
                         wall_ms() - kToldKeepMs));
  return ok();
}

}  // namespace orvel::net::pending

namespace orvel::net {

// Returns the open writes that the main device knowing this computer as `device` can be asked
// about, in order of seq. It also changes the record: open writes of another device id are told as
// unknown here. With `device` "a", a row of "a" is returned and a row of "b" is settled. With no
// device given, no row matches, so all that are not being sent are settled that way.
std::vector<PendingAsk> writes_to_ask(const std::optional<std::string>& device) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  std::vector<PendingAsk> asks;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, seq, device, cmd, args, press FROM "
                                     "pending_writes WHERE unknown = 1 AND told IS NULL ORDER BY "
                                     "seq"));
    // Gathered first and written after the loop, so that the table is not changed while the query
    // is still stepping through it.
    std::vector<std::pair<std::string, json::Value>> elsewhere;
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      // A write being sent right now will get its answer from that call, so it is neither asked
      // about nor told as unknown.
      if (s.sending.contains(rid)) return ok();
      ORVEL_ASSIGN(std::string of, row.text(2));
      if (device && of == *device) {
        ORVEL_ASSIGN(std::int64_t seq, row.i64(1));
        asks.push_back({std::move(rid), static_cast<std::uint64_t>(seq)});
        return ok();
      }
      // Another main device's: this one cannot tell.
      ORVEL_ASSIGN(std::string cmd, row.text(3));
      ORVEL_ASSIGN(std::string args, row.text(4));
      ORVEL_ASSIGN(std::string press, row.text(5));
      elsewhere.emplace_back(std::move(rid), unknown_item(cmd, parsed_or_null(args), press));
      return ok();
    }));
    if (elsewhere.empty()) return ok();
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    // One transaction for the whole batch: if a single note fails, none of them is kept and the
    // rows stay open for the next call. The asks already gathered are returned all the same.
    for (const auto& [rid, told] : elsewhere) ORVEL_TRY(note_told(db, rid, told));
    return tx.commit();
  });
  return asks;
}

// Whether a write is still open, leaving out those being sent now. Unlike writes_to_ask it changes
// nothing and does not compare devices, so a write of another main device counts until
// writes_to_ask has settled it.
bool writes_wait_for_outcome() {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  bool waits = false;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid FROM pending_writes WHERE unknown = 1 AND told "
                                     "IS NULL"));
    return sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      if (!s.sending.contains(rid)) waits = true;
      return ok();
    });
  });
  return waits;
}

// Records the main device's answer about one open write. The first outcome stands: once `told` is
// set the query finds no row, so a repeated or late answer changes nothing, as does an unknown
// rid.
void settle_write(const std::string& rid, const WriteOutcome& outcome) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  // A write whose copy is on its way is answered by that copy.
  if (s.sending.contains(rid)) return;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT cmd, args, press FROM pending_writes WHERE rid = ? "
                                     "AND unknown = 1 AND told IS NULL",
                                     rid));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return ok();
    ORVEL_ASSIGN(std::string cmd, st.text(0));
    ORVEL_ASSIGN(std::string args, st.text(1));
    ORVEL_ASSIGN(std::string press, st.text(2));
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    ORVEL_TRY(note_told(db, rid, told_item(cmd, parsed_or_null(args), press, outcome)));
    return tx.commit();
  });
}

// Hands over the user's outcomes and deletes their rows, so each is given once. Rows with seq 0,
// such as those file_coming adds, come before the numbered ones.
json::Value take_told(std::int64_t user_id) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  json::Value out = json::Value::array();
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, told FROM pending_writes WHERE user_id = ? AND "
                                     "told IS NOT NULL ORDER BY seq",
                                     user_id));
    std::vector<std::string> rids;
    json::Value items = json::Value::array();
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      // A file still on its way is told by its own call.
      if (s.fetching.contains(rid)) return ok();
      ORVEL_ASSIGN(std::string told, row.text(1));
      // The two lists grow together, so exactly the rows whose outcome is handed over are deleted;
      // a row skipped above stays for a later call.
      rids.push_back(std::move(rid));
      items.push_back(parsed_or_null(told));
      return ok();
    }));
    if (rids.empty()) return ok();
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    for (const std::string& rid : rids) {
      ORVEL_TRY(sql::execute(db, "DELETE FROM pending_writes WHERE rid = ?", rid));
      s.sent_args.erase(rid);
    }
    ORVEL_TRY(tx.commit());
    // Filled only after the commit. If the deletion fails, the caller gets an empty array and the
    // rows remain to be told another time, rather than being told twice.
    out = std::move(items);
    return ok();
  });
  return out;
}

// Notes that a write landed before its file is fetched, and returns the mark to give to file_came.
// If the program stops in between, the row is still in the record, and take_told can tell the user
// that the write landed.
std::string file_coming(std::int64_t user_id, const std::string& cmd, const json::Value& args,
                        const std::string& press) {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  // 16 random bytes give 32 hex digits, used as the row's rid because this row is not a request of
  // its own.
  std::string mark = hex_lower(crypto::random_bytes(16));
  bool kept = false;
  with_record(s, [&](sql::Connection& db) -> Status {
    // Secrets are removed once, before both uses: the args column and the copy inside `told` are
    // written to disk.
    const json::Value clean = without_secrets(args);
    const json::Value told =
        told_item(cmd, clean, press, WriteOutcome{"landed", std::nullopt, std::nullopt});
    ORVEL_TRY(relaxed(db));
    // Since `told` is set from the start, the queries for open writes pass over this row, and its
    // empty device is never compared.
    ORVEL_TRY(sql::execute(db,
                           "INSERT INTO pending_writes(rid, seq, device, user_id, cmd, args, "
                           "press, unknown, told, told_ms) VALUES (?,0,'',?,?,?,?,1,?,?)",
                           mark, user_id, cmd, json::write(clean), press, json::write(told),
                           wall_ms()));
    kept = true;
    return ok();
  });
  // An empty mark means the row was not kept; file_came takes it and does nothing, so the caller
  // may pass it on unchecked.
  if (!kept) return std::string();
  // The lock has been held since before the insert, so take_told cannot see the row before the
  // mark is in `fetching`.
  s.fetching.insert(mark);
  return mark;
}

// Ends what file_coming began: the call that fetched the file tells the user itself, so the row is
// no longer needed. The mark moves from `fetching` to `answered` before let_answered_go runs, and
// both sets change even if the record cannot be opened.
void file_came(const std::string& mark) {
  using namespace pending;
  if (mark.empty()) return;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  s.fetching.erase(mark);
  s.answered.insert(mark);
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_TRY(relaxed(db));
    return let_answered_go(s);
  });
}

}  // namespace orvel::net
