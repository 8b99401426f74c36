/*
 * Keeps named snapshots of a project's calculated schedule in prj_baselines (one header each) and
 * prj_baseline_rows (one line per activity), with projects.baseline_id naming the active one.
 * insert_baseline copies prj_results into both tables and makes the copy active, while rename,
 * delete and activation first confirm that the baseline belongs to the project.
 * load_active_baseline feeds the two attach functions, which merge the snapshot's dates into
 * schedule and tracking views by activity id. Export turns the snapshots into a JSON block that
 * import_baselines reads back, and copying between projects is simply one run into the other.
 */
#include "store/baseline.h"

#include <limits>
#include <string>
#include <utility>

#include "core/unicode.h"
#include "store/db.h"
#include "store/projects.h"

namespace orvel {

namespace {

constexpr const char* kBadBlock = "ملف المشروع تالف (Baseline)";

// One row of the list query, columns in the order of BaselineInfo.
Result<BaselineInfo> read_baseline_info_row(const sql::Statement& r,
                                            std::optional<std::int64_t> active) {
  BaselineInfo b;
  // Columns are read by position, so the SELECT list in list_project_baselines must keep this
  // order, with the row count last.
  ORVEL_TRY(sql::read_columns(r, b.id, b.name, b.data_date, b.start, b.finish, b.created_at,
                              b.activities));
  b.active = active && *active == b.id;
  return b;
}

// An absent value is written as an empty JSON value rather than 0; block_integer maps it back to
// NULL on import.
json::Value optional_integer(const std::optional<std::int64_t>& v) {
  return v ? json::Value(*v) : json::Value();
}

// A block value as a stored integer: a JSON integer that fits 64 signed
// bits; anything else (floats included) stores NULL.
sql::Param block_integer(const json::Value* v) {
  // A null pointer means the key was missing from the entry, which is treated like an unusable
  // value.
  if (!v) return sql::null();
  if (v->type() == json::Type::Int) return v->as_int();
  // The range is tested before the cast: 9223372036854775807 is kept, while 9223372036854775808
  // would not fit the signed type and becomes NULL.
  if (v->type() == json::Type::UInt &&
      v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_uint());
  return sql::null();
}

// Inserts one element of a block; answers the new baseline's id.
Result<std::int64_t> import_one(sql::Connection& db, std::int64_t project_id,
                                const json::Value& entry) {
  const json::Value* name = entry.find("name");  // null unless an object
  // Because find gives null for a non-object, this one test also rejects entries that are not
  // objects.
  if (!name || !name->is_string() || trim(name->as_string()).empty()) return fail(kBadBlock);
  const json::Value* created_at = entry.find("created_at");
  // A missing or non-string timestamp is bound as NULL, which lets COALESCE in the insert fall
  // back to the current local time.
  sql::Param created =
      created_at && created_at->is_string() ? sql::Param(created_at->as_string()) : sql::null();
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_baselines(project_id,name,data_date,start,finish,"
                         "created_at) VALUES (?,?,?,?,?,COALESCE(?,datetime('now','localtime')))",
                         project_id, name->as_string(), block_integer(entry.find("data_date")),
                         block_integer(entry.find("start")), block_integer(entry.find("finish")),
                         created));
  // Read before the row inserts below, since each of those can change the connection's last rowid.
  const std::int64_t id = db.last_insert_rowid();

  const json::Value* rows = entry.find("rows");
  // Rows are optional: without an array the baseline is kept as a header alone, and that counts as
  // success.
  if (!rows || !rows->is_array()) return id;
  ORVEL_ASSIGN(sql::Statement ins,
               db.prepare("INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) "
                          "VALUES (?,?,?,?,?)"));
  for (const json::Value& row : rows->as_array()) {
    // The size is checked before cell 0 is touched. A valid row looks like ["A1",10,20,null]:
    // activity id, start, finish, duration, in the order the export writes them. Unusable numbers
    // become NULL, but a bad shape or id fails the import.
    if (!row.is_array() || row.as_array().size() != 4 || !row.as_array()[0].is_string())
      return fail(kBadBlock);
    const json::Array& cells = row.as_array();
    // The statement is prepared once for the whole array, and SQLite refuses new bindings on a
    // statement that has run until it is reset.
    ORVEL_TRY(ins.reset());
    ORVEL_TRY(ins.bind_all(id, cells[0].as_string(), block_integer(&cells[1]),
                           block_integer(&cells[2]), block_integer(&cells[3])));
    ORVEL_TRY(ins.run());
  }
  return id;
}

}  // namespace

// An unknown project and a project whose baseline_id is NULL both give an empty optional; only
// other database errors are passed on as failures.
Result<std::optional<std::int64_t>> active_baseline_id(sql::Connection& db,
                                                       std::int64_t project_id) {
  auto row = sql::query_row(db, "SELECT baseline_id FROM projects WHERE id=?", project_id);
  if (!row) {
    if (row.error() == sql::kNoRows) return std::optional<std::int64_t>{};
    return fail(std::move(row).error());
  }
  return row->opt_i64(0);
}

Result<std::vector<BaselineInfo>> list_project_baselines(sql::Connection& db,
                                                         std::int64_t project_id) {
  // Fetched once up front so that each row can be flagged by comparing ids.
  ORVEL_ASSIGN(std::optional<std::int64_t> active, active_baseline_id(db, project_id));
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT b.id,b.name,b.data_date,b.start,b.finish,b.created_at,"
                          "(SELECT count(*) FROM prj_baseline_rows r WHERE r.baseline_id=b.id) "
                          "FROM prj_baselines b WHERE b.project_id=? ORDER BY b.id",
                          project_id));
  std::vector<BaselineInfo> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(BaselineInfo b, read_baseline_info_row(r, active));
    out.push_back(std::move(b));
    return ok();
  }));
  return out;
}

Result<std::int64_t> insert_baseline(sql::Connection& db, std::int64_t project_id,
                                     std::string_view name, std::optional<std::int64_t> creator) {
  // The trimmed form is what gets measured, compared for duplicates and stored, so " A " and "A"
  // count as the same name.
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return fail("اكتب اسم الـ Baseline (مثال: العقد الأصلي)");
  if (count_chars(trimmed) > 60) return fail("الاسم طويل جداً (60 حرفاً بحد أقصى)");
  std::optional<std::int64_t> data_date;
  {
    auto row = sql::query_row(
        db, "SELECT data_date FROM projects WHERE id=? AND deleted_at IS NULL", project_id);
    // The query skips rows with deleted_at set, so a deleted project is reported as not found,
    // just like an unknown id.
    if (!row) return fail(row.error() == sql::kNoRows ? "المشروع غير موجود" : row.error());
    ORVEL_READ(data_date, row->opt_i64(0));
  }
  ORVEL_ASSIGN(
      std::int64_t results,
      sql::query_i64(db, "SELECT count(*) FROM prj_results WHERE project_id=?", project_id));
  // The snapshot is copied from prj_results, so an empty table is calculated first. Existing
  // results are used as they stand.
  if (results == 0) ORVEL_TRY(recalc_project_results(db, project_id));
  ORVEL_ASSIGN(
      std::int64_t taken,
      sql::query_i64(db, "SELECT count(*) FROM prj_baselines WHERE project_id=? AND name=?",
                     project_id, trimmed));
  if (taken > 0)
    return fail(fill("يوجد Baseline بالاسم «{}» بالفعل", {escape_direction_controls(trimmed)}));

  // The header, its rows and the active pointer are committed together, and any early return below
  // skips the commit.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // An aggregate without GROUP BY yields exactly one row, so a header is inserted even if there
  // are no results, with NULL start and finish. NULL dates are ignored: results spanning 5 to 9
  // and 3 to 12 give start 3 and finish 12.
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_baselines(project_id,name,data_date,start,finish,"
                         "created_by) SELECT ?,?,?,min(start),max(finish),? FROM prj_results "
                         "WHERE project_id=?",
                         project_id, trimmed, data_date, creator, project_id));
  const std::int64_t id = db.last_insert_rowid();
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) "
                         "SELECT ?,act_id,start,finish,dur FROM prj_results WHERE project_id=?",
                         id, project_id));
  // A new baseline becomes the active one at once, replacing any earlier choice.
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET baseline_id=? WHERE id=?", id, project_id));
  ORVEL_TRY(tx.commit());
  return id;
}

// Matches on both ids, so a baseline of another project is reported as missing. Callers rely on
// this before statements that filter by baseline id alone.
Status require_project_baseline(sql::Connection& db, std::int64_t project_id,
                                std::int64_t baseline_id) {
  ORVEL_ASSIGN(std::int64_t n,
               sql::query_i64(db, "SELECT count(*) FROM prj_baselines WHERE id=? AND project_id=?",
                              baseline_id, project_id));
  if (n == 0) return fail("الـ Baseline غير موجود");
  return ok();
}

Status rename_project_baseline(sql::Connection& db, std::int64_t project_id,
                               std::int64_t baseline_id, std::string_view name) {
  ORVEL_TRY(require_project_baseline(db, project_id, baseline_id));
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return fail("اكتب الاسم");
  // The baseline itself is left out of the count, so saving it again under its present name
  // succeeds.
  ORVEL_ASSIGN(std::int64_t taken,
               sql::query_i64(db,
                              "SELECT count(*) FROM prj_baselines WHERE project_id=? AND name=? "
                              "AND id<>?",
                              project_id, trimmed, baseline_id));
  if (taken > 0)
    return fail(fill("يوجد Baseline بالاسم «{}» بالفعل", {escape_direction_controls(trimmed)}));
  ORVEL_TRY(sql::execute(db, "UPDATE prj_baselines SET name=? WHERE id=?", trimmed, baseline_id));
  return ok();
}

Status delete_project_baseline(sql::Connection& db, std::int64_t project_id,
                               std::int64_t baseline_id) {
  ORVEL_TRY(require_project_baseline(db, project_id, baseline_id));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // Clears the pointer only if it names this baseline: deleting 3 while 5 is active leaves 5
  // active. It runs before the delete so the project does not point at a removed row.
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET baseline_id=NULL WHERE id=? AND baseline_id=?",
                         project_id, baseline_id));
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_baselines WHERE id=?", baseline_id));
  return tx.commit();
}

Status set_project_baseline(sql::Connection& db, std::int64_t project_id,
                            std::optional<std::int64_t> baseline_id) {
  // An empty optional skips the check and stores NULL, leaving the project with no active
  // baseline.
  if (baseline_id) ORVEL_TRY(require_project_baseline(db, project_id, *baseline_id));
  ORVEL_TRY(
      sql::execute(db, "UPDATE projects SET baseline_id=? WHERE id=?", baseline_id, project_id));
  return ok();
}

Result<std::optional<ActiveBaseline>> load_active_baseline(sql::Connection& db,
                                                           std::int64_t project_id) {
  ORVEL_ASSIGN(std::optional<std::int64_t> active, active_baseline_id(db, project_id));
  if (!active) return std::optional<ActiveBaseline>{};
  ORVEL_ASSIGN(std::vector<BaselineInfo> list, list_project_baselines(db, project_id));
  std::optional<ActiveBaseline> out;
  for (BaselineInfo& b : list) {
    if (b.id == *active) out.emplace().info = std::move(b);
  }
  // The active id was not among this project's own baselines, so the result is the same as having
  // none.
  if (!out) return out;
  ORVEL_ASSIGN(
      sql::Statement st,
      sql::query(db, "SELECT act_id,start,finish FROM prj_baseline_rows WHERE baseline_id=?",
                 *active));
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string act_id, r.text(0));
    ORVEL_ASSIGN(std::optional<std::int64_t> start, r.opt_i64(1));
    ORVEL_ASSIGN(std::optional<std::int64_t> finish, r.opt_i64(2));
    // Keyed by activity id for the lookups in the attach functions; a repeated id would keep the
    // last row read.
    out->lines.insert_or_assign(std::move(act_id), std::pair{start, finish});
    return ok();
  }));
  return out;
}

Status attach_active_baseline(sql::Connection& db, std::int64_t project_id, ProjectSchedule& view) {
  ORVEL_ASSIGN(std::optional<ActiveBaseline> active, load_active_baseline(db, project_id));
  // With no active baseline the view is left untouched.
  if (!active) return ok();
  for (ScheduleRow& row : view.rows) {
    auto it = active->lines.find(row.act_id);
    // Activities absent from the snapshot keep whatever baseline dates the row already holds.
    if (it == active->lines.end()) continue;
    row.bl_start = it->second.first;
    row.bl_finish = it->second.second;
  }
  view.baseline = std::move(active->info);
  return ok();
}

Status attach_delays_and_baseline(sql::Connection& db, std::int64_t project_id,
                                  ProjectTracking& view) {
  using Delay = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Collected in one query and looked up per line, which avoids a query for every activity.
  std::unordered_map<std::string, Delay> delays;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT act_id,delay_cause,delay_note FROM prj_progress WHERE "
                            "project_id=? AND (delay_cause IS NOT NULL OR delay_note IS NOT NULL)",
                            project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      std::string act_id;
      Delay d;
      ORVEL_TRY(sql::read_columns(r, act_id, d.first, d.second));
      delays.insert_or_assign(std::move(act_id), std::move(d));
      return ok();
    }));
  }
  ORVEL_ASSIGN(std::optional<ActiveBaseline> active, load_active_baseline(db, project_id));
  for (TrackingLine& line : view.lines) {
    // Delays are filled in before the test for an active baseline, whose continue would otherwise
    // skip them in projects without one.
    if (auto d = delays.find(line.id); d != delays.end()) {
      line.delay_cause = d->second.first;
      line.delay_note = d->second.second;
    }
    if (!active) continue;
    if (auto b = active->lines.find(line.id); b != active->lines.end()) {
      line.bl_start = b->second.first;
      line.bl_finish = b->second.second;
    }
  }
  // Unlike attach_active_baseline, this also overwrites the field when nothing is active,
  // resetting it to empty.
  view.baseline = active ? std::optional<BaselineInfo>(std::move(active->info)) : std::nullopt;
  return ok();
}

Result<json::Value> load_baselines_for_export(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::vector<BaselineInfo> list, list_project_baselines(db, project_id));
  json::Value block = json::Value::array();
  // Prepared once and rebound for each baseline; sorting by act_id gives the rows a fixed order in
  // the output.
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare("SELECT act_id,start,finish,dur FROM prj_baseline_rows "
                          "WHERE baseline_id=? ORDER BY act_id"));
  for (BaselineInfo& b : list) {
    ORVEL_TRY(st.reset());
    ORVEL_TRY(st.bind_all(b.id));
    json::Value rows = json::Value::array();
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::string act_id, r.text(0));
      ORVEL_ASSIGN(std::optional<std::int64_t> start, r.opt_i64(1));
      ORVEL_ASSIGN(std::optional<std::int64_t> finish, r.opt_i64(2));
      ORVEL_ASSIGN(std::optional<std::int64_t> dur, r.opt_i64(3));
      rows.push_back(json::Array{json::Value(std::move(act_id)), optional_integer(start),
                                 optional_integer(finish), optional_integer(dur)});
      return ok();
    }));
    // Keys in sorted order, as every object of the project file.
    json::Value entry = json::Value::object();
    // Ids are not exported because import assigns new ones, so this flag is what carries the
    // active choice across.
    entry.set("active", b.active);
    entry.set("created_at", std::move(b.created_at));
    entry.set("data_date", optional_integer(b.data_date));
    entry.set("finish", optional_integer(b.finish));
    entry.set("name", std::move(b.name));
    entry.set("rows", std::move(rows));
    entry.set("start", optional_integer(b.start));
    block.push_back(std::move(entry));
  }
  return block;
}

// Opens no transaction itself, so entries inserted before a failing one are undone only if the
// caller holds one. A block that is not an array inserts nothing and is not an error.
Status import_baselines(sql::Connection& db, std::int64_t project_id, const json::Value& block) {
  std::optional<std::int64_t> active;
  if (block.is_array()) {
    for (const json::Value& entry : block.as_array()) {
      ORVEL_ASSIGN(std::int64_t id, import_one(db, project_id, entry));
      const json::Value* flag = entry.find("active");
      // If several entries are flagged, the last one wins.
      if (flag && flag->is_bool() && flag->as_bool()) active = id;
    }
  }
  // Runs even when no entry was flagged, in which case the project's active baseline is cleared.
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET baseline_id=? WHERE id=?", active, project_id));
  return ok();
}

// Going through the export block gives the copies new ids but keeps their names, creation times
// and active flag. Activity ids are carried over unchanged, so they match only if the target uses
// the same ones.
Status copy_baselines(sql::Connection& db, std::int64_t source_id, std::int64_t target_id) {
  ORVEL_ASSIGN(json::Value block, load_baselines_for_export(db, source_id));
  return import_baselines(db, target_id, block);
}

}  // namespace orvel
