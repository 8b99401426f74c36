/*
 * Keeps the per-device request entries and the two order numbers of each device through single SQL
 * statements. Recording an entry raises the device's floor and then trims what exceeds its bounds;
 * a reply that comes later is filled in and trimmed the same way. Pruning and forgetting delete in
 * limited steps and return whether to call again. Nothing here begins a transaction, so the
 * statements of one call hold together only inside the caller's.
 */
#include "store/office_requests.h"

namespace orvel {

namespace {

// Takes the replies of DEVICE's entries past its kOfficeRepliesKept latest
// kept ones (a refused entry that loses its refusal reads as closed).
Status bound_kept_replies(Connection& conn, const std::string& device) {
  // SQLite takes OFFSET only after a LIMIT, and LIMIT -1 means no limit: the subquery skips the
  // newest replies and names all the rest. With 2050 kept replies, the 2 oldest become NULL. The
  // rowid settles the order of entries made in the same second.
  ORVEL_TRY(sql::execute(conn,
                         "UPDATE office_requests SET reply=NULL WHERE rowid IN (SELECT rowid FROM "
                         "office_requests WHERE device=? AND reply IS NOT NULL ORDER BY at DESC, "
                         "rowid DESC LIMIT -1 OFFSET ?)",
                         device, kOfficeRepliesKept));
  return ok();
}

// The entries of one prune step: the oldest before a time, at most a step.
constexpr std::string_view kPruneStepRows =
    "SELECT rowid FROM office_requests WHERE at < ?1 ORDER BY at, rowid LIMIT ?2";

}  // namespace

Result<OfficeOrder> office_order(Connection& conn, const std::string& device) {
  ORVEL_ASSIGN(
      sql::Statement st,
      sql::query(conn, "SELECT floor, pruned_through FROM office_order WHERE device=?", device));
  ORVEL_ASSIGN(bool row, st.step());
  OfficeOrder order;
  // A device without a row is no error: both numbers read as 0.
  if (!row) return order;
  ORVEL_ASSIGN(order.floor, st.i64(0));
  ORVEL_ASSIGN(order.pruned_through, st.i64(1));
  return order;
}

Status raise_office_floor(Connection& conn, const std::string& device, std::int64_t seq) {
  // With two arguments max() compares values within the row, so a late, smaller number cannot
  // lower the floor: 7 stays 7 when 5 arrives.
  ORVEL_TRY(sql::execute(conn,
                         "INSERT INTO office_order(device, floor) VALUES (?,?) ON CONFLICT(device) "
                         "DO UPDATE SET floor=max(floor, excluded.floor)",
                         device, seq));
  return ok();
}

Result<std::optional<OfficeRequest>> find_office_request(Connection& conn,
                                                         const std::string& device,
                                                         const std::string& rid) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(conn,
                          "SELECT body_hash, landed, reply, seq FROM office_requests "
                          "WHERE device=? AND rid=?",
                          device, rid));
  ORVEL_ASSIGN(bool row, st.step());
  // No entry is a success with an empty optional; an error means that the lookup itself failed.
  if (!row) return std::optional<OfficeRequest>{};
  OfficeRequest entry;
  ORVEL_READ(entry.body_hash, st.text(0));
  ORVEL_ASSIGN(std::int64_t landed, st.i64(1));
  entry.landed = landed != 0;
  ORVEL_READ(entry.reply, st.opt_text(2));
  ORVEL_ASSIGN(entry.seq, st.i64(3));
  return std::optional<OfficeRequest>(std::move(entry));
}

Status record_office_request(Connection& conn, const std::string& device, const std::string& rid,
                             const OfficeRequest& entry, std::int64_t at) {
  std::optional<std::string> reply = entry.reply;
  // The limit counts bytes, and exactly 65536 still fits. Only the local copy is reset, so the
  // entry is stored without its reply.
  if (reply && reply->size() > kOfficeReplyKeptMax) reply.reset();
  ORVEL_ASSIGN(
      std::int64_t stored,
      sql::execute(conn,
                   "INSERT OR IGNORE INTO office_requests(device, rid, body_hash, landed, "
                   "reply, at, seq) VALUES (?,?,?,?,?,?,?)",
                   device, rid, entry.body_hash, entry.landed ? 1 : 0, reply, at, entry.seq));
  // An entry that was already there stays untouched, and the floor and the bounds are left alone
  // with it.
  if (!stored) return ok();
  ORVEL_TRY(raise_office_floor(conn, device, entry.seq));
  // Each bound is applied only when this entry could have pushed past it: a kept reply counts
  // towards the first, an entry that did not land towards the second.
  if (reply) ORVEL_TRY(bound_kept_replies(conn, device));
  if (!entry.landed) ORVEL_TRY(bound_unrun_requests(conn, device));
  return ok();
}

Status keep_office_reply(Connection& conn, const std::string& device, const std::string& rid,
                         const std::string& reply) {
  if (reply.size() > kOfficeReplyKeptMax) return ok();
  // The conditions let a reply fill an empty place only: a reply already kept is not replaced, and
  // an entry that did not land is not given one. `at` does not change, so the trimming below ranks
  // the entry by when it was recorded, not by when its reply came.
  ORVEL_ASSIGN(std::int64_t kept, sql::execute(conn,
                                               "UPDATE office_requests SET reply=? WHERE device=? "
                                               "AND rid=? AND landed=1 AND reply IS NULL",
                                               reply, device, rid));
  if (kept) ORVEL_TRY(bound_kept_replies(conn, device));
  return ok();
}

Status bound_unrun_requests(Connection& conn, const std::string& device) {
  // Whole entries go here, not just their replies, and landed ones are not counted: with 4100
  // entries that never ran, the 4 oldest are deleted.
  ORVEL_TRY(sql::execute(conn,
                         "DELETE FROM office_requests WHERE rowid IN (SELECT rowid FROM "
                         "office_requests WHERE device=? AND landed=0 ORDER BY at DESC, rowid DESC "
                         "LIMIT -1 OFFSET ?)",
                         device, kOfficeUnrunKept));
  return ok();
}

Result<bool> prune_office_requests(Connection& conn, std::int64_t now) {
  // The comparison with this time is strict, so an entry exactly nine days old stays.
  const std::int64_t before = now - kOfficeRequestKeepSeconds;
  // Whatever is let go can no longer be vouched for: each device's
  // pruned_through passes the numbers of its entries that go.
  ORVEL_TRY(sql::execute(conn,
                         "INSERT INTO office_order(device, pruned_through) SELECT device, max(seq) "
                         "FROM office_requests WHERE rowid IN (" +
                             std::string(kPruneStepRows) +
                             ") GROUP BY device ON CONFLICT(device) DO UPDATE SET "
                             "pruned_through=max(pruned_through, excluded.pruned_through)",
                         before, kOfficePruneStep));
  // Has to come after the statement above, which reads the numbers from the rows deleted here.
  // Both use the same ordered subquery with the same values, so they pick the same rows as long as
  // nothing changes the table in between.
  ORVEL_ASSIGN(std::int64_t gone, sql::execute(conn,
                                               "DELETE FROM office_requests WHERE rowid IN (" +
                                                   std::string(kPruneStepRows) + ")",
                                               before, kOfficePruneStep));
  // A full step only suggests that more is left: with exactly 64 old entries this gives true, and
  // the next call deletes none and gives false.
  return gone == kOfficePruneStep;
}

Result<bool> forget_device_requests(Connection& conn, const std::string& device) {
  ORVEL_ASSIGN(std::int64_t gone, sql::execute(conn,
                                               "DELETE FROM office_requests WHERE rowid IN "
                                               "(SELECT rowid FROM office_requests WHERE device=? "
                                               "LIMIT ?)",
                                               device, kOfficePruneStep));
  // The order row outlives the entries: it is deleted only after a step that came back short, so
  // the floor still stands between the steps.
  if (gone == kOfficePruneStep) return true;
  ORVEL_TRY(sql::execute(conn, "DELETE FROM office_order WHERE device=?", device));
  return false;
}

}  // namespace orvel
