/*
 * Keeps the paired phones in mobile_devices and turns tracking views into the shorter project
 * records sent to the phone page. Pairing and later recognition meet through token_digest, so both
 * must hash the token in the same way. Projects flow from their heads through one loader call per
 * head into a conversion; a failed loader call costs that one project, while a failed query for
 * the heads fails the whole list.
 */
#include "store/mobile.h"

#include "core/crypto.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/tracking.h"

namespace orvel {

Result<std::string> phone_name(std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(std::string(kPhoneNameMissing));
  return std::string(trimmed);
}

// Equal tokens give equal digests, which is what lets device_for_token find a row by plain
// equality. A different hash here would leave the phones already paired unrecognised.
std::string token_digest(std::string_view token) {
  return hex_lower(crypto::bytes_of(crypto::sha256(token)));
}

Result<std::int64_t> pair_device(sql::Connection& db, std::string_view name, std::string_view token,
                                 std::optional<std::int64_t> user_id) {
  // The name is checked before the insert, so a blank one returns its error with no row written.
  ORVEL_ASSIGN(std::string stored, phone_name(name));
  ORVEL_TRY(sql::execute(db, "INSERT INTO mobile_devices(name, token, user_id) VALUES (?,?,?)",
                         stored, token_digest(token), user_id));
  return db.last_insert_rowid();
}

Result<std::vector<MobileDevice>> list_devices(sql::Connection& db) {
  // The left join keeps phones paired without a user; their user_name stays empty.
  ORVEL_ASSIGN(auto st,
               sql::query(db,
                          "SELECT d.id, d.name, u.display_name, d.created_at, d.last_seen, "
                          "d.revoked FROM mobile_devices d LEFT JOIN users u ON "
                          "u.id=d.user_id ORDER BY d.revoked, d.id DESC"));
  std::vector<MobileDevice> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    MobileDevice d;
    // Columns are read by position: the SELECT list and these arguments must change together.
    ORVEL_TRY(
        sql::read_columns(r, d.id, d.name, d.user_name, d.created_at, d.last_seen, d.revoked));
    out.push_back(std::move(d));
    return ok();
  }));
  return out;
}

Status revoke_device(sql::Connection& db, std::int64_t id) {
  ORVEL_TRY(sql::execute(db, "UPDATE mobile_devices SET revoked=1 WHERE id=?", id));
  return ok();
}

Result<std::optional<PhoneOfToken>> device_for_token(sql::Connection& db, std::string_view token) {
  // The length is counted in bytes: 15 is refused here, 16 goes on to the lookup.
  if (token.size() < kTokenMin) return std::optional<PhoneOfToken>{};
  std::optional<PhoneOfToken> found;
  {
    // The block ends the life of this statement before the UPDATE below writes to the same table.
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT id, user_id FROM mobile_devices WHERE token=? AND "
                                     "revoked=0",
                                     token_digest(token)));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return found;
    PhoneOfToken phone;
    ORVEL_TRY(sql::read_columns(st, phone.device_id, phone.user_id));
    found = phone;
  }
  // found is set by now, since a missing row returned above. If this write fails the caller gets
  // the error and not the phone.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE mobile_devices SET last_seen=datetime('now','localtime') WHERE "
                         "id=?",
                         found->device_id));
  return found;
}

// The user is taken from the phone's row, not from phone.user_id, so a change since the token was
// recognised counts. The inner join yields no row for a phone without a user, which therefore may
// not write.
Result<bool> phone_may_write(sql::Connection& db, const PhoneOfToken& phone) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT 1 FROM mobile_devices d JOIN users u ON u.id=d.user_id "
                                   "WHERE d.id=? AND d.revoked=0 AND u.active=1 AND u.role IN "
                                   "('admin','engineer')",
                                   phone.device_id));
  return st.step();
}

Result<std::vector<PhoneProjectHead>> phone_project_heads(sql::Connection& db) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT id, code, name FROM projects WHERE deleted_at IS NULL "
                                   "AND scenario_of IS NULL ORDER BY id"));
  std::vector<PhoneProjectHead> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    PhoneProjectHead head;
    ORVEL_TRY(sql::read_columns(r, head.id, head.code, head.name));
    out.push_back(std::move(head));
    return ok();
  }));
  return out;
}

MobileProject mobile_project_of(const PhoneProjectHead& head, const ProjectTracking& view) {
  MobileProject out{head.id, head.code, head.name, view.data_date, {}};
  out.acts.reserve(view.lines.size());
  for (const TrackingLine& line : view.lines) {
    // An activity counts as done by the mark its status text opens with, so these two marks must
    // match the ones the tracking view writes; a text opening with ● gives false.
    const std::string_view status = line.status;
    out.acts.push_back({line.id, line.name, line.department, line.planned_start,
                        line.planned_finish, line.actual_start, line.actual_finish, line.actual,
                        line.critical, line.late,
                        status.starts_with("✔") || status.starts_with("⚠")});
  }
  return out;
}

std::optional<MobileProject> mobile_project(sql::Connection& db, const PhoneProjectHead& head,
                                            Day today, TrackingLoader load) {
  if (!load) return std::nullopt;
  // The loader's error text is dropped here; the caller sees just an empty result.
  auto view = load(db, head.id, today);
  if (!view) return std::nullopt;
  return mobile_project_of(head, *view);
}

Result<std::vector<MobileProject>> mobile_projects(sql::Connection& db, Day today,
                                                   TrackingLoader load) {
  ORVEL_ASSIGN(auto heads, phone_project_heads(db));
  std::vector<MobileProject> out;
  // The result keeps the id order of the heads and may be shorter than they are.
  for (const PhoneProjectHead& head : heads)
    if (auto project = mobile_project(db, head, today, load)) out.push_back(std::move(*project));
  return out;
}

TrackingLoader phone_tracking_loader() { return &phone_tracking; }

}  // namespace orvel
