#include "store/site_updates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "engine/calendar.h"
#include "store/custom_activities.h"
#include "store/progress.h"
#include "store/qa.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

constexpr std::size_t kUidMax = 64;

struct Actuals {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> finish;
  std::optional<double> pct;
  bool operator==(const Actuals&) const = default;
};

Result<Actuals> current_actuals(sql::Connection& db, std::int64_t project_id,
                                std::string_view act_id) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT actual_start, actual_finish, pct FROM prj_progress "
                                   "WHERE project_id=? AND act_id=?",
                                   project_id, act_id));
  Actuals out;
  ORVEL_ASSIGN(bool row, st.step());
  if (row) ORVEL_TRY(sql::read_columns(st, out.start, out.finish, out.pct));
  return out;
}

// The progress after the update U over the previous progress P.
Actuals merged(const SiteUpdateIn& u, const Actuals& p) {
  Actuals n;
  n.finish = u.finish ? u.finish : p.finish;
  n.pct = u.pct ? u.pct : (u.finish ? std::optional<double>(1.0) : p.pct);
  if (p.start)
    n.start = u.start ? u.start : p.start;
  else
    n.start = u.start ? u.start : n.finish;
  return n;
}

void append_number(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : "null";
}

// {"finish":…,"pct":…,"start":…}
std::string prev_text(const Actuals& p) {
  std::string out = "{\"finish\":";
  append_number(out, p.finish);
  out += ",\"pct\":";
  if (p.pct)
    json::append_float(out, *p.pct);
  else
    out += "null";
  out += ",\"start\":";
  append_number(out, p.start);
  out += '}';
  return out;
}

// A whole day number of a stored `prev`, or none.
std::optional<std::int64_t> whole_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_integer()) {
    if (v->type() == json::Type::Int) return v->as_int();
    if (v->as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::int64_t(v->as_uint());
    return std::nullopt;
  }
  if (v->is_double()) {
    const double d = v->as_double();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
      return std::int64_t(d);
  }
  return std::nullopt;
}

std::optional<double> number_of(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_double();
}

// The note as it is stored: trimmed, none when it shows no character (only
// white space, direction marks, fillers and the like).
std::optional<std::string> kept_note(const std::optional<std::string>& note) {
  if (!note || is_blank(*note)) return std::nullopt;
  return std::string(trim(*note));
}

}  // namespace

Result<std::optional<StoredSiteUpdate>> stored_site_update(sql::Connection& db,
                                                           std::string_view uid) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT device_id, project_id, act_id, at, pct, start, finish, "
                                   "note, photos FROM site_updates WHERE uid=?",
                                   uid));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return std::optional<StoredSiteUpdate>{};
  StoredSiteUpdate out;
  SiteUpdateIn& u = out.update;
  u.uid = std::string(uid);
  std::string photos;
  ORVEL_TRY(sql::read_columns(st, out.device_id, u.project_id, u.act_id, u.at, u.pct, u.start,
                              u.finish, u.note, photos));
  u.photos = json::from_text<std::vector<std::string>>(photos).value_or(std::vector<std::string>{});
  return std::optional<StoredSiteUpdate>(std::move(out));
}

bool same_site_update(const StoredSiteUpdate& stored, std::int64_t device_id,
                      const SiteUpdateIn& u) {
  if (stored.device_id == device_id) return true;
  const SiteUpdateIn& s = stored.update;
  return s.project_id == u.project_id && s.act_id == u.act_id && s.at == u.at && s.pct == u.pct &&
         s.start == u.start && s.finish == u.finish && s.note == kept_note(u.note);
}

Status set_site_update_photos(sql::Connection& db, std::string_view uid,
                              const std::vector<std::string>& photos) {
  ORVEL_TRY(
      sql::execute(db, "UPDATE site_updates SET photos=? WHERE uid=?", json::to_text(photos), uid));
  return ok();
}

Status check_site_update(sql::Connection& db, const SiteUpdateIn& u) {
  if (trim(u.uid).empty() || u.uid.size() > kUidMax) return fail(std::string(kUpdateWithoutUid));
  {
    ORVEL_ASSIGN(auto st, sql::query(db, "SELECT 1 FROM projects WHERE id=? AND deleted_at IS NULL",
                                     u.project_id));
    ORVEL_ASSIGN(bool live, st.step());
    if (!live) return fail(std::string(kUpdateProjectMissing));
  }
  ORVEL_TRY(activity_slot_state(db, u.project_id, u.act_id));
  // Written so that NaN fails as well.
  if (u.pct && !(*u.pct >= 0.0 && *u.pct <= 1.0)) return fail(std::string(kUpdatePctRange));
  for (const auto& day : {u.start, u.finish})
    if (day) ORVEL_TRY(check_day(*day));
  ORVEL_ASSIGN(Actuals prev, current_actuals(db, u.project_id, u.act_id));
  const Actuals next = merged(u, prev);
  if (next.start && next.finish && *next.finish < *next.start)
    return fail(std::string(kFinishBeforeStart));
  return ok();
}

Result<bool> site_update_moves_progress(sql::Connection& db, const SiteUpdateIn& u) {
  ORVEL_ASSIGN(Actuals prev, current_actuals(db, u.project_id, u.act_id));
  return merged(u, prev) != prev;
}

Result<bool> apply_site_update(sql::Connection& db, std::int64_t device_id,
                               std::optional<std::int64_t> user_id, const SiteUpdateIn& u,
                               const std::vector<std::string>& photos) {
  if (trim(u.uid).empty() || u.uid.size() > kUidMax) return fail(std::string(kUpdateWithoutUid));
  {
    ORVEL_ASSIGN(auto st, sql::query(db, "SELECT 1 FROM site_updates WHERE uid=?", u.uid));
    ORVEL_ASSIGN(bool known, st.step());
    if (known) return false;
  }
  ORVEL_TRY(check_site_update(db, u));
  ORVEL_ASSIGN(Actuals prev, current_actuals(db, u.project_id, u.act_id));
  const Actuals next = merged(u, prev);
  const bool closing = !prev.finish && (next.finish || (next.pct && *next.pct >= 1.0));
  // The desktop's refusal sends the user to the activity's window, which a
  // phone does not have: the phone is told what to do from where it is.
  ORVEL_ASSIGN(std::optional<std::string> held, qa_gate_holds(db, u.project_id, u.act_id, closing));
  if (held) return fail(fill(kPhoneQaGate, {std::move(*held)}));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  if (next != prev)
    ORVEL_TRY(save_actuals(db, u.project_id, u.act_id, next.start, next.finish, next.pct));
  ORVEL_TRY(
      sql::execute(db,
                   "INSERT INTO site_updates(uid, project_id, act_id, device_id, user_id, at, "
                   "pct, start, finish, note, photos, prev) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                   u.uid, u.project_id, u.act_id, device_id, user_id, u.at, u.pct, u.start,
                   u.finish, kept_note(u.note), json::to_text(photos), prev_text(prev)));
  ORVEL_TRY(tx.commit());
  return true;
}

Result<std::pair<std::int64_t, std::string>> revert_site_update(sql::Connection& db,
                                                                std::string_view uid) {
  std::int64_t project_id = 0;
  std::string act_id;
  std::string prev;
  bool reverted = false;
  {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT project_id, act_id, prev, reverted FROM site_updates "
                                     "WHERE uid=?",
                                     uid));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return fail(std::string(kUpdateMissing));
    ORVEL_TRY(sql::read_columns(st, project_id, act_id, prev, reverted));
  }
  if (reverted) return fail(std::string(kUpdateReverted));
  {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT 1 FROM site_updates WHERE project_id=? AND act_id=? "
                                     "AND reverted=0 AND rowid > (SELECT rowid FROM site_updates "
                                     "WHERE uid=?) LIMIT 1",
                                     project_id, act_id, uid));
    ORVEL_ASSIGN(bool newer, st.step());
    if (newer) return fail(std::string(kUpdateNewerFirst));
  }
  ORVEL_ASSIGN(json::Value before, json::parse(prev));
  auto member = [&](std::string_view key) { return before.find(key); };
  // The progress write and the mark are one change: a failure leaves neither.
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_TRY(save_actuals(db, project_id, act_id, whole_of(member("start")),
                         whole_of(member("finish")), number_of(member("pct"))));
  ORVEL_TRY(sql::execute(db, "UPDATE site_updates SET reverted=1 WHERE uid=?", uid));
  ORVEL_TRY(tx.commit());
  return std::pair{project_id, std::move(act_id)};
}

namespace {

// The columns of the listed updates, joined to project, activity, phone and
// user; TOP names the picked updates as (rid, ord) and they come by ord.
std::string update_rows_sql(std::string_view top) {
  return "SELECT s.uid, s.project_id, p.code, s.act_id, COALESCE(" +
         basement_word_sql("a.name", "m.basement") +
         ", s.act_id), "
         "d.name, u.display_name, s.at, s.received_at, s.pct, s.start, s.finish, s.note, "
         "s.photos, s.reverted\n"
         "  FROM " +
         std::string(top) +
         " top\n"
         "  JOIN site_updates s ON s.rowid=top.rid JOIN projects p ON p.id=s.project_id\n"
         "  LEFT JOIN models m ON m.idx=p.model_idx\n"
         "  LEFT JOIN prj_activities a ON a.project_id=s.project_id AND a.act_id=s.act_id\n"
         "  LEFT JOIN mobile_devices d ON d.id=s.device_id LEFT JOIN users u ON "
         "u.id=s.user_id\n"
         "  ORDER BY top.ord";
}

// The updates of live projects (of ?1 alone when given).
constexpr std::string_view kLiveUpdates =
    "FROM site_updates x INDEXED BY site_updates_act\n"
    "        WHERE (?1 IS NULL OR x.project_id=?1) AND x.project_id IN\n"
    "          (SELECT id FROM projects WHERE deleted_at IS NULL)\n";

struct Received {
  std::string at;
  std::int64_t rowid = 0;
};

// Newer: received later, or at the same time in a later row.
bool newer(std::string_view a_at, std::int64_t a_row, std::string_view b_at, std::int64_t b_row) {
  if (a_at != b_at) return a_at > b_at;
  return a_row > b_row;
}

Result<std::string> update_activity(sql::Connection& db, std::int64_t rowid) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT act_id FROM site_updates WHERE rowid=?"));
  ORVEL_TRY(st.bind_all(rowid));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return fail(sql::kNoRows);
  return st.text(0);
}

using Rowids = std::optional<std::vector<std::int64_t>>;

// The rowids of the newest LIMIT updates (all when negative), newest first;
// none when a receipt time is not text, for SQLite's own order to decide.
// The index is read backwards, so each activity's updates come newest first:
// once LIMIT are kept, an older one costs one comparison, and after a run of
// them the rest of that activity's updates are passed over by one seek.
Result<Rowids> newest_updates(sql::Connection& db, std::optional<std::int64_t> project_id,
                              std::int64_t limit) {
  constexpr std::string_view kColumns =
      "SELECT x.received_at, x.rowid, x.project_id\n"
      "  FROM site_updates x INDEXED BY site_updates_act\n";
  constexpr std::string_view kBackwards =
      "\n  ORDER BY x.project_id DESC, x.act_id DESC, x.received_at DESC, x.rowid DESC";
  // Projects LO..HI, and the activities before ?2 of project ?1.
  static const std::string projects_sql =
      std::string(kColumns) + "  WHERE x.project_id BETWEEN ?1 AND ?2" + std::string(kBackwards);
  static const std::string activities_sql =
      std::string(kColumns) + "  WHERE x.project_id=?1 AND x.act_id < ?2" + std::string(kBackwards);
  // Older updates in a row of one activity before its rest is passed over.
  constexpr int kPassesBeforeSeek = 16;

  const std::size_t cap =
      limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
  std::vector<Received> kept;  // a heap with the oldest kept on top
  auto newer_first = [](const Received& a, const Received& b) {
    return newer(a.at, a.rowid, b.at, b.rowid);
  };
  std::vector<std::int64_t> live;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db, "SELECT id FROM projects WHERE deleted_at IS NULL ORDER BY id"));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(0));
      live.push_back(id);
      return ok();
    }));
  }
  const std::int64_t lo = project_id.value_or(std::numeric_limits<std::int64_t>::min());
  std::int64_t hi = project_id.value_or(std::numeric_limits<std::int64_t>::max());
  ORVEL_ASSIGN(sql::Statement by_project, db.prepare_cached(projects_sql));
  ORVEL_ASSIGN(sql::Statement by_activity, db.prepare_cached(activities_sql));
  ORVEL_TRY(by_project.bind_all(lo, hi));
  sql::Statement* st = &by_project;
  std::string previous;  // the receipt time of the row before
  int passes = 0;
  bool more = true;  // projects before the one whose activities are read
  while (cap > 0) {
    ORVEL_ASSIGN(bool row, st->step());
    if (!row) {
      // The rest of a project's activities read: on to the projects before it.
      if (st == &by_project || !more) break;
      st = &by_project;
      ORVEL_TRY(by_project.reset());
      ORVEL_TRY(by_project.bind_all(lo, hi));
      continue;
    }
    ORVEL_ASSIGN(std::int64_t project, st->i64(2));
    if (!std::binary_search(live.begin(), live.end(), project)) {
      // A deleted project's updates are passed over all at once.
      if (project == lo) break;
      hi = project - 1;
      st = &by_project;
      ORVEL_TRY(by_project.reset());
      ORVEL_TRY(by_project.bind_all(lo, hi));
      continue;
    }
    if (st->column_type(0) != sql::Type::Text) return Rowids{};
    ORVEL_ASSIGN(std::string_view at, st->text_view(0));
    ORVEL_ASSIGN(std::int64_t rowid, st->i64(1));
    // Backwards, a later time than the row before starts another activity.
    if (at > previous) passes = 0;
    previous.assign(at);
    if (kept.size() == cap) {
      if (!newer(at, rowid, kept.front().at, kept.front().rowid)) {
        if (++passes < kPassesBeforeSeek) continue;
        // This activity's rest is older still.
        passes = 0;
        previous.clear();
        // Its activity is read only now, not on every row.
        ORVEL_ASSIGN(std::string act, update_activity(db, rowid));
        more = project > lo;
        if (more) hi = project - 1;
        st = &by_activity;
        ORVEL_TRY(by_activity.reset());
        ORVEL_TRY(by_activity.bind_all(project, act));
        continue;
      }
      std::pop_heap(kept.begin(), kept.end(), newer_first);
      kept.back() = Received{std::string(at), rowid};
    } else {
      kept.push_back(Received{std::string(at), rowid});
    }
    passes = 0;
    std::push_heap(kept.begin(), kept.end(), newer_first);
  }
  std::sort_heap(kept.begin(), kept.end(), newer_first);
  std::vector<std::int64_t> out;
  out.reserve(kept.size());
  for (const Received& r : kept) out.push_back(r.rowid);
  return Rowids(std::move(out));
}

}  // namespace

Result<std::vector<SiteUpdateRow>> list_site_updates(sql::Connection& db,
                                                     std::optional<std::int64_t> project_id,
                                                     std::int64_t limit) {
  ORVEL_ASSIGN(Rowids picked, newest_updates(db, project_id, limit));
  std::optional<sql::Statement> st;
  if (picked) {
    // Only the picked updates are joined, in the order they were picked.
    static const std::string sql =
        update_rows_sql("(SELECT value AS rid, key AS ord FROM json_each(?1))");
    ORVEL_ASSIGN(st, sql::query(db, sql, json::to_text(*picked)));
  } else {
    // The newest LIMIT updates are picked from the updates alone (a sorter
    // that keeps only them); only those are joined.
    static const std::string sql = update_rows_sql(
        "(SELECT x.rowid AS rid, row_number() OVER (ORDER BY x.received_at DESC, x.rowid DESC) "
        "AS ord\n        " +
        std::string(kLiveUpdates) + "        ORDER BY x.received_at DESC, x.rowid DESC LIMIT ?2)");
    ORVEL_ASSIGN(st, sql::query(db, sql, project_id, limit));
  }
  std::vector<SiteUpdateRow> out;
  ORVEL_TRY(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
    SiteUpdateRow row;
    std::string photos;
    ORVEL_TRY(sql::read_columns(r, row.uid, row.project_id, row.project_code, row.act_id,
                                row.act_name, row.device, row.user_name, row.at, row.received_at,
                                row.pct, row.start, row.finish, row.note, photos, row.reverted));
    row.photos =
        json::from_text<std::vector<std::string>>(photos).value_or(std::vector<std::string>{});
    out.push_back(std::move(row));
    return ok();
  }));
  return out;
}

}  // namespace orvel
