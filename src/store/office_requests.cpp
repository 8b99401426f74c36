#include "store/office_requests.h"

namespace orvel {

namespace {

// Takes the replies of DEVICE's entries past its kOfficeRepliesKept latest
// kept ones (a refused entry that loses its refusal reads as closed).
Status bound_kept_replies(Connection& conn, const std::string& device) {
  ORVEL_TRY(sql::execute(conn,
                         "UPDATE office_requests SET reply=NULL WHERE rowid IN (SELECT rowid FROM "
                         "office_requests WHERE device=? AND reply IS NOT NULL ORDER BY at DESC, "
                         "rowid DESC LIMIT -1 OFFSET ?)",
                         device, kOfficeRepliesKept));
  return ok();
}

}  // namespace

Result<std::optional<OfficeRequest>> find_office_request(Connection& conn,
                                                         const std::string& device,
                                                         const std::string& rid) {
  ORVEL_ASSIGN(sql::Statement st, sql::query(conn,
                                             "SELECT body_hash, landed, reply FROM office_requests "
                                             "WHERE device=? AND rid=?",
                                             device, rid));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return std::optional<OfficeRequest>{};
  OfficeRequest entry;
  ORVEL_READ(entry.body_hash, st.text(0));
  ORVEL_ASSIGN(std::int64_t landed, st.i64(1));
  entry.landed = landed != 0;
  ORVEL_READ(entry.reply, st.opt_text(2));
  return std::optional<OfficeRequest>(std::move(entry));
}

Status record_office_request(Connection& conn, const std::string& device, const std::string& rid,
                             const OfficeRequest& entry, std::int64_t at) {
  std::optional<std::string> reply = entry.reply;
  if (reply && reply->size() > kOfficeReplyKeptMax) reply.reset();
  ORVEL_ASSIGN(std::int64_t stored,
               sql::execute(conn,
                            "INSERT OR IGNORE INTO office_requests(device, rid, body_hash, landed, "
                            "reply, at) VALUES (?,?,?,?,?,?)",
                            device, rid, entry.body_hash, entry.landed ? 1 : 0, reply, at));
  if (stored && reply) ORVEL_TRY(bound_kept_replies(conn, device));
  return ok();
}

Status keep_office_reply(Connection& conn, const std::string& device, const std::string& rid,
                         const std::string& reply) {
  if (reply.size() > kOfficeReplyKeptMax) return ok();
  ORVEL_ASSIGN(std::int64_t kept, sql::execute(conn,
                                               "UPDATE office_requests SET reply=? WHERE device=? "
                                               "AND rid=? AND landed=1 AND reply IS NULL",
                                               reply, device, rid));
  if (kept) ORVEL_TRY(bound_kept_replies(conn, device));
  return ok();
}

Status bound_unrun_requests(Connection& conn, const std::string& device) {
  ORVEL_TRY(sql::execute(conn,
                         "DELETE FROM office_requests WHERE rowid IN (SELECT rowid FROM "
                         "office_requests WHERE device=? AND landed=0 ORDER BY at DESC, rowid DESC "
                         "LIMIT -1 OFFSET ?)",
                         device, kOfficeUnrunKept));
  return ok();
}

Result<bool> prune_office_requests(Connection& conn, std::int64_t now) {
  ORVEL_ASSIGN(std::int64_t gone,
               sql::execute(conn,
                            "DELETE FROM office_requests WHERE rowid IN (SELECT rowid FROM "
                            "office_requests WHERE at < ? ORDER BY at LIMIT ?)",
                            now - kOfficeRequestKeepSeconds, kOfficePruneStep));
  return gone == kOfficePruneStep;
}

Result<bool> forget_device_requests(Connection& conn, const std::string& device) {
  ORVEL_ASSIGN(std::int64_t gone, sql::execute(conn,
                                               "DELETE FROM office_requests WHERE rowid IN "
                                               "(SELECT rowid FROM office_requests WHERE device=? "
                                               "LIMIT ?)",
                                               device, kOfficePruneStep));
  return gone == kOfficePruneStep;
}

}  // namespace orvel
