/*
 * Stores projects in SQLite: creates them from a template, edits their dates, info and scope,
 * soft-deletes and lists them, and turns their stored rows into schedules. For a template project,
 * the project row is read as a head, the activity and relation rows are sorted into a model, and
 * the engine schedules it. The outcome is first compared with the stored result rows and then
 * written in one transaction. Repeated reads go through caches kept with the connection and
 * emptied as the tables behind them change; the project row is the exception, as a change to it is
 * noticed by comparing the head again.
 */
#include "store/projects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/form_lists.h"
#include "store/result_figures.h"
#include "store/row_cache.h"
#include "store/scratch_input.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

// Phases are compared as doubles: with an end phase of 4.2, a group whose earliest phase differs
// from 4.2 by rounding in the last digits still counts as inside.
constexpr double kPhaseTolerance = 1e-9;

// Blank and missing text become the same thing, so a field of spaces ends up absent and not as an
// empty string.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Shortest text that reads back as the same double ("13", "4.2").
std::string plain_number(double v) {
  // 64 characters are ample: the shortest form of a double takes at most 24, as in
  // -2.2250738585072014e-308. An infinity is no error here and comes out as inf.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

// The same, with ".0" on whole values ("42.0", "4.2").
std::string debug_number(double v) {
  std::string s = plain_number(v);
  // A dot or an exponent already marks a real number: 42 gives 42 and then 42.0, while 4.2 and
  // 1e+20 stay as they are. An infinity gets no suffix.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The wording used in audit details: day 20000 reads Some(20000) and an absent day None, so a
// cleared date can be told from a set one.
std::string optional_day_text(const std::optional<Day>& d) {
  return d ? "Some(" + std::to_string(*d) + ")" : "None";
}

// Drops the activities of every WBS group whose earliest non-slot phase lies
// beyond the end phase, then every relation that names a dropped activity.
void trim_to_end_phase(Template& tpl, double end_phase) {
  // Earliest phase per WBS group, slots left out. With end phase 4.2, a group of phases 4 and 5
  // has 4 as its earliest and stays whole, its activity of phase 5 included; a group of 5 and 6
  // goes.
  std::unordered_map<std::string, double> smallest;
  for (const Activity& a : tpl.activities) {
    if (a.slot) continue;
    auto [it, inserted] = smallest.try_emplace(a.wbs, a.keep_until_phase);
    if (!inserted && a.keep_until_phase < it->second) it->second = a.keep_until_phase;
  }
  // Slots have no say in the earliest phase but share their group's fate and go when it goes. A
  // group made up of slots alone has no entry in the map and therefore stays.
  std::erase_if(tpl.activities, [&](const Activity& a) {
    auto it = smallest.find(a.wbs);
    return it != smallest.end() && it->second > end_phase + kPhaseTolerance;
  });
  // The keys are views of the ids inside tpl.activities, so this set is built after the erase, and
  // that list must not change while the set is in use.
  std::unordered_map<std::string_view, bool> kept;
  for (const Activity& a : tpl.activities) kept.emplace(a.id, true);
  // Both ends must remain. Links that led through a dropped activity are lost, not joined up
  // across the gap.
  std::erase_if(tpl.relations, [&](const Relation& r) {
    return !kept.contains(r.pred) || !kept.contains(r.succ);
  });
}

Status audit_project(sql::Connection& db, std::string_view action, std::int64_t project_id,
                     std::string_view details) {
  return audit(db, std::nullopt, action, "project", std::to_string(project_id), details);
}

// Writes the schedule rows in the engine's order, many rows per statement.
Status insert_results(sql::Connection& db, std::int64_t project_id,
                      const std::vector<CpmRow>& rows) {
  // Must equal the number of columns in the INSERT and of binds per row: project_id, act_id, six
  // figures, the critical flag and four dates make 13.
  constexpr std::size_t kColumns = 13;
  constexpr std::size_t kBatch = 64;
  const std::string head =
      "INSERT INTO prj_results(project_id,act_id,dur,es,ef,ls,lf,tf,critical,start,finish,"
      "late_start,late_finish) VALUES ";
  std::size_t at = 0;
  while (at < rows.size()) {
    // Groups of 64, 32, ... 1 rows: a handful of statements for the cache.
    std::size_t n = kBatch;
    while (n > rows.size() - at) n /= 2;
    // 100 rows go out as 64, 32 and 4. As n is a power of two up to 64, there are at most seven
    // statement texts, which prepare_cached can serve again for the next project. A full batch
    // binds 64 times 13, or 832 parameters; a larger kBatch has to stay within SQLite's parameter
    // limit.
    ORVEL_ASSIGN(sql::Statement ins, db.prepare_cached(head + sql::value_tuples(kColumns, n)));
    // SQLite numbers parameters from 1, hence the increment before use. The count runs on across
    // the rows, so the second row of a batch starts at parameter 14.
    int p = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      const CpmRow& r = rows[i];
      ORVEL_TRY(ins.bind(++p, project_id));
      ORVEL_TRY(ins.bind(++p, r.act_id));
      for (std::int64_t v : {r.dur, r.es, r.ef, r.ls, r.lf, r.tf}) ORVEL_TRY(ins.bind(++p, v));
      ORVEL_TRY(ins.bind(++p, std::int64_t{r.critical ? 1 : 0}));
      for (std::int64_t v : {r.start, r.finish, r.late_start, r.late_finish})
        ORVEL_TRY(ins.bind(++p, v));
    }
    ORVEL_TRY(ins.run());
    at += n;
  }
  return ok();
}

}  // namespace

namespace {

// One stored result row with its row id.
struct StoredResult {
  // An in-place update addresses the row by this id and the cache drops it by the same id, so it
  // travels with the figures.
  std::int64_t rowid = 0;
  CpmRow row;
};

// Projects' stored result rows, kept per connection (row_cache.h).
class ResultCache final : public sql::ChangeObserver {
 public:
  KeptRows<StoredResult> rows;
  // The entry is dropped, not updated, since the call brings a row id and no values.
  void row_changed(std::string_view table, std::int64_t rowid) override {
    if (table == "prj_results") rows.erase(rowid);
  }
  void all_changed() override { rows.clear(); }
};

// Read by position: read_stored_result takes these twelve in this order and the row id as the
// thirteenth, so a change here has to be made there too.
constexpr const char* kResultColumns =
    "act_id,dur,es,ef,ls,lf,tf,critical,start,finish,late_start,late_finish";

Status read_stored_result(const sql::Statement& r, StoredResult& s) {
  CpmRow& c = s.row;
  return sql::read_columns(r, c.act_id, c.dur, c.es, c.ef, c.ls, c.lf, c.tf, c.critical, c.start,
                           c.finish, c.late_start, c.late_finish, s.rowid);
}

// Returns the entry by value for kept_rows; fresh_rows is given read_stored_result itself, which
// fills an entry already in its place.
Result<StoredResult> stored_result(const sql::Statement& r) {
  StoredResult s;
  ORVEL_TRY(read_stored_result(r, s));
  return s;
}

// The act_id is not compared: plan_results gets here after it has found the same ids in the same
// places.
bool same_result(const CpmRow& a, const CpmRow& b) {
  return std::tie(a.dur, a.es, a.ef, a.ls, a.lf, a.tf, a.critical, a.start, a.finish, a.late_start,
                  a.late_finish) == std::tie(b.dur, b.es, b.ef, b.ls, b.lf, b.tf, b.critical,
                                             b.start, b.finish, b.late_start, b.late_finish);
}

// Every row of the project in one of its tables, read afresh and not kept:
// each read by READ(statement, entry) into its place, so that nothing large
// is moved.
template <class Entry, class Read>
Result<std::vector<Entry>> fresh_rows(sql::Connection& db, const RowQueries& q,
                                      std::int64_t project_id, const Read& read) {
  // The queries passed in have no ORDER BY, so the rows come in whatever order SQLite finds them
  // and the callers sort them.
  ORVEL_ASSIGN(sql::Statement st, db.prepare_cached(q.rows));
  ORVEL_TRY(st.bind_all(project_id));
  // A walk reads project after project of about the same size: the count
  // last read on this thread sizes the next read, so that the rows are not
  // moved again and again as the vector grows (up to a bound, so that one
  // large project does not make every later read reserve as much).
  static thread_local std::size_t last_count = 0;
  std::vector<Entry> out;
  // Each instantiation has its own count, so activities do not size the read of relations. After a
  // project of 300 rows the next read reserves 300; after one of 10000 it reserves 4096 and grows
  // from there. The first read on a thread reserves nothing.
  out.reserve(std::min<std::size_t>(last_count, 4096));
  ORVEL_TRY(
      sql::each_row(st, [&](const sql::Statement& r) { return read(r, out.emplace_back()); }));
  last_count = out.size();
  return out;
}

// Three forms of one read: the project's row ids, its full rows, and one row by its id. The two
// full forms must list the same columns in the same order, as the readers go by position.
const RowQueries& result_queries() {
  static const RowQueries q{
      "SELECT rowid FROM prj_results WHERE project_id=?",
      std::string("SELECT ") + kResultColumns + ",rowid FROM prj_results WHERE project_id=?",
      std::string("SELECT ") + kResultColumns + ",rowid FROM prj_results WHERE rowid=?"};
  return q;
}

}  // namespace

// How a project's stored results become ROWS. When the stored rows are the
// same activities in the same order, only rows whose figures changed are
// rewritten in place; otherwise all are replaced.
Result<ResultWrite> plan_results(sql::Connection& db, std::int64_t project_id,
                                 std::vector<CpmRow> rows, bool keep) {
  // Reads and compares, writing nothing. The plan names stored rows by row id, so it is good only
  // until those rows are next replaced.
  ResultWrite w;
  w.project_id = project_id;
  // The figures come from the full new schedule, so they have to be taken before rows is moved
  // into the plan.
  w.figures = result_figures_of(rows);
  // Rows that cannot be read as figures (none written by this program) are
  // simply replaced.
  Result<std::vector<const StoredResult*>> stored = fail("");
  // Backs the pointers in stored when the rows are read afresh. It has to live through the
  // comparison and must not grow once pointers into it are taken.
  std::vector<StoredResult> own;
  if (keep) {
    ORVEL_ASSIGN(ResultCache * cache, cache_of<ResultCache>(db));
    // A failed read does not fail the plan: stored is then without a value and the rows are
    // replaced. Failing to get the cache itself is returned as an error.
    stored = kept_rows(db, cache->rows, result_queries(), project_id, stored_result);
  } else if (auto read =
                 fresh_rows<StoredResult>(db, result_queries(), project_id, read_stored_result)) {
    own = std::move(*read);
    // Turns the failure that stored began with into an empty list, ready for the pointers.
    stored.emplace();
    for (const StoredResult& r : own) stored->push_back(&r);
    // insert_results writes the rows in the engine's order and SQLite gives them rising row ids,
    // so sorting by row id restores that order for the comparison by position below.
    std::ranges::sort(*stored, {}, [](const StoredResult* r) { return r->rowid; });
  }
  if (stored) {
    // The latest finish among the old rows, noted in the plan because the rows themselves may be
    // gone once it is written. It stays absent when the project had no results or they could not
    // be read.
    std::optional<std::int64_t> latest;
    for (const StoredResult* r : *stored)
      if (!latest || r->row.finish > *latest) latest = r->row.finish;
    w.stored_finish = latest;
  }
  // Rows are paired by position. Stored A, B, C against new A, C, B fails at the second pair and
  // leads to a full replacement, though the ids are the same. Two empty lists count as in place
  // and leave nothing to change.
  bool in_place = stored && stored->size() == rows.size();
  for (std::size_t i = 0; in_place && i < rows.size(); ++i)
    in_place = (*stored)[i]->row.act_id == rows[i].act_id;
  if (!in_place) {
    w.replace = true;
    w.rows = std::move(rows);
    return w;
  }
  // If 3 of 200 rows differ, the plan gets 3 entries. A differing row is moved out right after its
  // comparison, so rows must not be read again after this loop.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!same_result((*stored)[i]->row, rows[i]))
      w.changed.emplace_back((*stored)[i]->rowid, std::move(rows[i]));
  return w;
}

// The rows, the figures kept for the list and the project's time stamp change in one transaction,
// so new rows are not committed beside old figures.
Status write_results(sql::Connection& db, const ResultWrite& w) {
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  if (w.replace) {
    ORVEL_TRY(sql::execute(db, "DELETE FROM prj_results WHERE project_id=?", w.project_id));
    // An empty schedule inserts nothing, and the delete above then leaves the project without
    // results.
    ORVEL_TRY(insert_results(db, w.project_id, w.rows));
  } else if (!w.changed.empty()) {
    ORVEL_ASSIGN(sql::Statement up,
                 db.prepare_cached("UPDATE prj_results SET dur=?,es=?,ef=?,ls=?,lf=?,tf=?,"
                                   "critical=?,start=?,finish=?,late_start=?,late_finish=? "
                                   "WHERE rowid=?"));
    for (const auto& [rowid, r] : w.changed) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
      // comes before the binds in each round.
      ORVEL_TRY(up.reset());
      ORVEL_TRY(up.bind_all(r.dur, r.es, r.ef, r.ls, r.lf, r.tf, std::int64_t{r.critical ? 1 : 0},
                            r.start, r.finish, r.late_start, r.late_finish, rowid));
      ORVEL_TRY(up.run());
    }
    // The rows now hold exactly these figures: kept as written (the update
    // just dropped them), while the cache has room.
    ORVEL_ASSIGN(ResultCache * cache, cache_of<ResultCache>(db));
    for (const auto& [rowid, r] : w.changed) {
      // No older entry is pushed out to make room: once the limit is reached, the remaining rows
      // just stay unkept.
      if (cache->rows.size() >= kMaxKeptRows) break;
      cache->rows.insert_or_assign(rowid, StoredResult{rowid, r});
    }
  }
  ORVEL_TRY(put_result_figures(db, w.project_id, w.figures));
  // The stamp is renewed even when no row changed, and read_summaries sorts by it, so a
  // recalculation moves the project to the top of the list.
  ORVEL_TRY(
      sql::execute(db, "UPDATE projects SET updated_at=datetime('now') WHERE id=?", w.project_id));
  return tx.commit();
}

// ---- project model and stored results --------------------------------------

Result<std::string> require_live_project(sql::Connection& db, std::int64_t project_id) {
  // A soft-deleted project counts as missing. The kind that is returned tells scratch projects
  // from the others; some callers use the call as a mere check and drop the value.
  auto row =
      sql::query_row(db, "SELECT kind FROM projects WHERE id=? AND deleted_at IS NULL", project_id);
  if (!row) {
    // A missing row is an ordinary answer and gets wording for the user; other database errors are
    // passed on unchanged.
    if (row.error() == sql::kNoRows) return fail("المشروع غير موجود");
    return fail(std::move(row).error());
  }
  return row->text(0);
}

Status check_project_code_and_name(std::string_view code, std::string_view name) {
  if (has_control_char(code)) return fail(std::string(kControlInCode));
  if (has_control_char(name)) return fail(std::string(kControlInName));
  return ok();
}

Status check_project_dates(std::optional<Day> start, std::optional<Day> target,
                           std::optional<Day> footing) {
  // The two rules differ at the boundary: with the start on day 100, a target of 100 is refused
  // and 101 accepted, while a footing date of 100 is accepted. Without a start neither comparison
  // is made.
  if (start) {
    if (target && *target <= *start) return fail("النهاية التعاقدية يجب أن تكون بعد تاريخ البداية");
    if (footing && *footing < *start)
      return fail("تاريخ بداية القواعد لا يمكن أن يكون قبل تاريخ بداية المشروع");
  }
  // Dates in the right order can still be ones that check_day refuses, so those given are also
  // tested singly.
  for (const std::optional<Day>& day : {start, target, footing}) {
    if (day) ORVEL_TRY(check_day(*day));
  }
  return ok();
}

namespace {

// The columns of the project row that a loaded model is made from: a kept
// model serves again only while the row still holds the same.
struct ProjectHead {
  std::string code;
  std::int64_t model_idx = 0;
  std::optional<Day> start_date, target_date, footing_date;
  double start_phase = 1.0;
  std::int64_t calendar_id = 0;
  ModelWeights weights;
  std::optional<double> end_phase;

  // ModelCache ignores changes to the projects table, so this comparison is what notices them. A
  // project column that build_project_model comes to use has to be added to the fields, to the
  // query in read_head and here; otherwise a kept model would go on serving the old value.
  bool operator==(const ProjectHead& o) const {
    auto w = [](const ModelWeights& m) {
      return std::tuple(m.w_roof, m.w_half, m.w_full, m.w_base, m.w_adjust);
    };
    return code == o.code && model_idx == o.model_idx && start_date == o.start_date &&
           target_date == o.target_date && footing_date == o.footing_date &&
           start_phase == o.start_phase && calendar_id == o.calendar_id &&
           w(weights) == w(o.weights) && end_phase == o.end_phase;
  }
};

Result<ProjectHead> read_head(sql::Connection& db, std::int64_t project_id) {
  auto row = sql::query_row(db,
                            "SELECT code,model_idx,start_date,target_date,footing_date,"
                            "start_phase,calendar_id,w_roof,w_half,w_full,w_base,w_adjust,"
                            "end_phase\nFROM projects WHERE id=? AND deleted_at IS NULL",
                            project_id);
  if (!row) {
    if (row.error() == sql::kNoRows)
      return fail("المشروع " + std::to_string(project_id) + " غير موجود");
    return fail(std::move(row).error());
  }
  ProjectHead h;
  // Filled by position, in the order of the SELECT list. Swapping two fields of the same type on
  // one side, such as start_date and target_date, would raise no error.
  ORVEL_TRY(sql::read_columns(*row, h.code, h.model_idx, h.start_date, h.target_date,
                              h.footing_date, h.start_phase, h.calendar_id, h.weights.w_roof,
                              h.weights.w_half, h.weights.w_full, h.weights.w_base,
                              h.weights.w_adjust, h.end_phase));
  return h;
}

// One stored activity of a project with the keys its place comes from.
struct ActivityRow {
  std::int64_t seq = 0;
  std::int64_t is_custom = 0;
  // Absent means that the activity has no manual duration. Zero is a value of its own and does
  // reach the scheduler.
  std::optional<double> manual;
  Activity activity;
};

// One stored relation of a project with its place.
struct RelationRow {
  std::int64_t seq = 0;
  Relation relation;
};

// The tables a project model is not made from: a change to them leaves
// loaded models as they are (the project row is compared instead). The
// settings change with every write of results (the mark of the list's
// figures).
bool model_reads_nothing_of(std::string_view table) {
  // The list names what may be ignored, so a table not named here drops the kept models when it
  // changes. Forgetting to add a new table costs needless rebuilding at worst; naming one that the
  // model does read would leave old models in use.
  return table == "prj_results" || table == "audit_log" || table == "projects" ||
         table == "settings";
}

// Projects' activity and relation rows, and whole models, kept per
// connection (row_cache.h says who keeps them right).
class ModelCache final : public sql::ChangeObserver {
 public:
  // Rows are kept apart from the models built of them: after one activity changes, the models go
  // but just that one row does, so a rebuild can still use the project's other rows.
  KeptRows<ActivityRow> activities;
  KeptRows<RelationRow> relations;
  struct Kept {
    ProjectHead head;
    // Shared and const: a caller holding the model keeps it alive and unchanged after the cache
    // has dropped its entry.
    std::shared_ptr<const ProjectModel> model;
  };
  std::unordered_map<std::int64_t, Kept> models;  // by project id

  void row_changed(std::string_view table, std::int64_t rowid) override {
    if (table == "prj_activities") activities.erase(rowid);
    if (table == "prj_relations") relations.erase(rowid);
    // A row id does not tell which project the row belongs to, so the models of other projects go
    // as well.
    if (!model_reads_nothing_of(table)) models.clear();
  }
  void all_changed() override {
    activities.clear();
    relations.clear();
    models.clear();
  }
};

// Whole models kept at once; a few projects open one after another.
constexpr std::size_t kKeptModels = 8;

// The project's activity rows as COLUMNS (the activity columns, then
// manual_dur, seq, is_custom and the row id).
RowQueries activity_queries_of(const std::string& columns) {
  const std::string cols = "SELECT " + columns + " FROM prj_activities WHERE ";
  return RowQueries{"SELECT rowid FROM prj_activities WHERE project_id=?", cols + "project_id=?",
                    cols + "rowid=?"};
}

const RowQueries& activity_queries() {
  // The activity columns fill positions 0 to 22, followed by manual_dur at 23, seq at 24,
  // is_custom at 25 and the row id at 26. read_activity_row asks for 23 to 25 by number, so a
  // column added to kActivityColumns means changing those numbers too.
  static const RowQueries q =
      activity_queries_of(std::string(kActivityColumns) + ",manual_dur,seq,is_custom,rowid");
  return q;
}

// The same rows without the columns scheduling never reads (the texts other
// than id and mask, the slot flag, the P6 ids and the WBS order): constants
// stand in their places, so the others keep their positions, and are left
// unread (read_activity with ALL false).
const RowQueries& schedule_activity_queries() {
  static const RowQueries q = [] {
    std::string cols = std::string(kActivityColumns) + ",manual_dur,seq,is_custom,rowid";
    auto blank = [&](const std::string& columns, const std::string& values) {
      // The names must stand in kActivityColumns in exactly this order and spelling. If find does
      // not meet them it returns npos, and replace then throws std::out_of_range when the query is
      // first built.
      cols.replace(cols.find(columns), columns.size(), values);
    };
    // Six constants for six names, and below four for four. A differing count would shift the
    // columns behind, and the readers would take their values from the wrong positions.
    blank("name,kind,wbs,department,floor,executor", "'','','','','',''");
    blank("slot,p6_task_id,p6_wbs_id,wbs_order", "0,NULL,NULL,NULL");
    return activity_queries_of(cols);
  }();
  return q;
}

const RowQueries& relation_queries() {
  static const RowQueries q = [] {
    // The relation columns fill positions 0 to 6, seq comes at 7, where read_relation_row looks
    // for it, and the row id at 8.
    const std::string cols = std::string("SELECT ") + kRelationColumns + ",seq,rowid";
    return RowQueries{"SELECT rowid FROM prj_relations WHERE project_id=?",
                      cols + " FROM prj_relations WHERE project_id=?",
                      cols + " FROM prj_relations WHERE rowid=?"};
  }();
  return q;
}

// The activity columns, then manual_dur, seq and is_custom, read into ROW.
Status read_activity_row(const sql::Statement& r, ActivityRow& row, bool all = true) {
  // ALL concerns the activity columns alone. The three values after them are read either way, as
  // both column lists hold them at the same positions.
  ORVEL_TRY(read_activity(r, row.activity, all));
  ORVEL_READ(row.manual, r.opt_f64(23));
  ORVEL_READ(row.seq, r.i64(24));
  ORVEL_READ(row.is_custom, r.i64(25));
  return ok();
}

Result<ActivityRow> activity_row(const sql::Statement& r) {
  ActivityRow row;
  ORVEL_TRY(read_activity_row(r, row));
  return row;
}

Status read_relation_row(const sql::Statement& r, RelationRow& row) {
  ORVEL_TRY(read_relation(r, row.relation));
  ORVEL_READ(row.seq, r.i64(7));
  return ok();
}

Result<RelationRow> relation_row(const sql::Statement& r) {
  RelationRow row;
  ORVEL_TRY(read_relation_row(r, row));
  return row;
}

// The project's activity and relation rows, from the kept rows of CACHE, or
// read afresh and owned here when there is none.
struct ModelRows {
  std::vector<ActivityRow> own_activities;
  std::vector<RelationRow> own_relations;
  std::vector<const ActivityRow*> activities;
  std::vector<const RelationRow*> relations;
};

Result<ModelRows> model_rows(sql::Connection& db, ModelCache* cache, std::int64_t project_id,
                             bool texts) {
  // With a cache the full rows are used whatever TEXTS says, and the pointers lead into the cache.
  // They are good for as long as its entries stay, so the caller has to be done with them before
  // anything changes the rows.
  ModelRows m;
  if (cache) {
    ORVEL_ASSIGN(m.activities,
                 kept_rows(db, cache->activities, activity_queries(), project_id, activity_row));
    ORVEL_ASSIGN(m.relations,
                 kept_rows(db, cache->relations, relation_queries(), project_id, relation_row));
    return m;
  }
  ORVEL_ASSIGN(m.own_activities,
               fresh_rows<ActivityRow>(db, texts ? activity_queries() : schedule_activity_queries(),
                                       project_id, [&](const sql::Statement& r, ActivityRow& row) {
                                         return read_activity_row(r, row, texts);
                                       }));
  ORVEL_ASSIGN(m.own_relations,
               fresh_rows<RelationRow>(db, relation_queries(), project_id, read_relation_row));
  // Pointers are taken once both vectors are complete, since growth would move the rows. Returning
  // m moves the vectors, which leaves their elements where they are, so the pointers still hold
  // for the caller.
  for (const ActivityRow& a : m.own_activities) m.activities.push_back(&a);
  for (const RelationRow& r : m.own_relations) m.relations.push_back(&r);
  return m;
}

// The villa models and the calendars a walk over many projects reads again
// and again, most projects sharing them: kept beside the connection as last
// read (row_cache.h says who keeps them right), a few calendars at most.
class PartsCache final : public sql::ChangeObserver {
 public:
  // Has no value until the first read. An empty list is a value like another and is not read
  // again.
  std::optional<std::vector<VillaModel>> models;
  std::unordered_map<std::int64_t, WorkCalendar> calendars;

  // Rarely any change on a connection that walks: drop everything.
  void row_changed(std::string_view, std::int64_t) override { all_changed(); }
  void all_changed() override {
    models.reset();
    calendars.clear();
  }
};

constexpr std::size_t kKeptCalendars = 16;

Result<std::vector<VillaModel>> kept_villa_models(sql::Connection& db) {
  // The list is handed out as a copy, because the project model owns its own and the kept one may
  // be dropped by any later change on the connection.
  ORVEL_ASSIGN(PartsCache * parts, cache_of<PartsCache>(db));
  if (!parts->models) {
    ORVEL_ASSIGN(std::vector<VillaModel> models, load_models(db));
    parts->models = std::move(models);
  }
  return *parts->models;
}

Result<WorkCalendar> kept_calendar(sql::Connection& db, std::int64_t calendar_id) {
  ORVEL_ASSIGN(PartsCache * parts, cache_of<PartsCache>(db));
  auto it = parts->calendars.find(calendar_id);
  if (it != parts->calendars.end()) return it->second;
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));
  // There is no record of which calendar was used last, so the seventeenth one clears the sixteen
  // before it and starts the map anew.
  if (parts->calendars.size() >= kKeptCalendars) parts->calendars.clear();
  parts->calendars.emplace(calendar_id, calendar);
  return calendar;
}

// CACHE null: the rows are read afresh and not kept; the villa models and
// the calendar come from the connection's kept parts.
Result<ProjectModel> build_project_model(sql::Connection& db, ModelCache* cache,
                                         std::int64_t project_id, const ProjectHead& head,
                                         bool texts = true) {
  ProjectModel pm;
  pm.project_id = project_id;
  pm.code = head.code;
  pm.start_date = head.start_date;
  pm.target_date = head.target_date;
  pm.footing_date = head.footing_date;
  pm.start_phase = head.start_phase;
  pm.weights = head.weights;

  // A model built with a cache is itself kept by shared_project_model, so its parts are loaded
  // directly. Without one nothing of the finished model is kept, and sharing the parts saves
  // reading them for the next project.
  if (cache) {
    ORVEL_ASSIGN(pm.tpl.models, load_models(db));
  } else {
    ORVEL_ASSIGN(pm.tpl.models, kept_villa_models(db));
  }
  bool found = false;
  for (const VillaModel& m : pm.tpl.models) {
    // Matched by the index a model carries, not by its place in the list, so gaps in the numbering
    // do not matter.
    if (static_cast<std::int64_t>(m.index) == head.model_idx) {
      pm.model = m;
      found = true;
      break;
    }
  }
  if (!found) return fail("النموذج غير موجود");

  ORVEL_ASSIGN(ModelRows read, model_rows(db, cache, project_id, texts));
  {
    // Pointers are sorted, not rows, so rows that belong to the cache stay where they are.
    std::vector<const ActivityRow*>& rows = read.activities;
    // The template's order, then the custom activities; the id settles the rest.
    std::sort(rows.begin(), rows.end(), [](const ActivityRow* a, const ActivityRow* b) {
      // A template activity and a custom one that share seq 40 come out with the template's first,
      // as 0 sorts before 1; two custom ones at 40 go by id. The order is therefore the same at
      // every load, whatever order the rows were read in.
      return std::tie(a->seq, a->is_custom, a->activity.id) <
             std::tie(b->seq, b->is_custom, b->activity.id);
    });
    pm.tpl.activities.reserve(rows.size());
    for (const ActivityRow* row : rows) {
      // Has to come before the activity is added below: without a cache that step moves the
      // activity away, and with it the id that serves as the key here.
      if (row->manual) pm.manual_durations[row->activity.id] = *row->manual;
      // Kept rows serve later builds and must be copied. Rows read afresh are plain non-const
      // objects in own_activities, so casting the const away to move from them is allowed; doing
      // the same to a kept row would empty an entry that is still in use.
      if (cache) {
        pm.tpl.activities.push_back(row->activity);
      } else {
        // Read afresh, the row is owned here: its activity moves over.
        pm.tpl.activities.push_back(std::move(const_cast<ActivityRow*>(row)->activity));
      }
    }
  }
  {
    std::vector<const RelationRow*>& rows = read.relations;
    // seq is unique within a project.
    std::sort(rows.begin(), rows.end(),
              [](const RelationRow* a, const RelationRow* b) { return a->seq < b->seq; });
    pm.tpl.relations.reserve(rows.size());
    for (const RelationRow* row : rows) pm.tpl.relations.push_back(row->relation);
  }
  if (head.end_phase) trim_to_end_phase(pm.tpl, *head.end_phase);

  if (cache) {
    ORVEL_ASSIGN(pm.calendar, load_work_calendar(db, head.calendar_id));
  } else {
    ORVEL_ASSIGN(pm.calendar, kept_calendar(db, head.calendar_id));
  }
  return pm;
}

}  // namespace

Result<std::shared_ptr<const ProjectModel>> shared_project_model(sql::Connection& db,
                                                                 std::int64_t project_id) {
  ORVEL_ASSIGN(ModelCache * cache, cache_of<ModelCache>(db));
  // Read on each call, even when a model is kept, since a change to the project row does not clear
  // the models. This also makes a deleted project fail here and not be served from the cache.
  ORVEL_ASSIGN(ProjectHead head, read_head(db, project_id));
  auto it = cache->models.find(project_id);
  if (it != cache->models.end() && it->second.head == head) return it->second.model;
  ORVEL_ASSIGN(ProjectModel pm, build_project_model(db, cache, project_id, head));
  auto model = std::make_shared<const ProjectModel>(std::move(pm));
  // The limit is met by emptying the map, so opening a ninth project leaves it there alone. The
  // row caches are not touched, and going back to an earlier project can rebuild from them.
  if (cache->models.size() >= kKeptModels) cache->models.clear();
  cache->models.insert_or_assign(project_id, ModelCache::Kept{std::move(head), model});
  return model;
}

// For reading many projects in turn: neither the rows nor the finished model are kept, so a long
// walk does not fill the connection's caches or push out the models of open projects.
Result<ProjectModel> read_project_model_once(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ProjectHead head, read_head(db, project_id));
  return build_project_model(db, nullptr, project_id, head);
}

Result<ProjectModel> read_schedule_model_once(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ProjectHead head, read_head(db, project_id));
  return build_project_model(db, nullptr, project_id, head, false);
}

// Gives the caller a copy of its own to alter. Callers that just read can spare that copy with
// shared_project_model.
Result<ProjectModel> load_project_model(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::shared_ptr<const ProjectModel> model, shared_project_model(db, project_id));
  return *model;
}

ModelSelection project_selection(const ProjectModel& pm) {
  return select_model(pm.model, pm.start_phase);
}

Result<ModelSchedule> schedule_project_model(const ProjectModel& pm) {
  return schedule_project_model(pm, pm.calendar);
}

// The calendar is passed apart from the model, so the same model can be scheduled against another
// calendar without being changed. Durations have two sources, the scale worked out from the model
// and the weights, and the manual durations, which are handed over unscaled.
Result<ModelSchedule> schedule_project_model(const ProjectModel& pm, const WorkCalendar& calendar) {
  ProjectDates dates{pm.start_date, pm.target_date, pm.footing_date};
  return schedule_model(pm.tpl, pm.model, project_selection(pm),
                        duration_scale(pm.model, pm.weights), pm.manual_durations, calendar, dates);
}

Result<std::vector<CpmRow>> stored_results(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ResultCache * cache, cache_of<ResultCache>(db));
  // A row that cannot be read is an error here, unlike in plan_results, which goes on to replace
  // it. The figures are copied out below because a kept entry goes away with the next change to
  // its row.
  ORVEL_ASSIGN(std::vector<const StoredResult*> kept,
               kept_rows(db, cache->rows, result_queries(), project_id, stored_result));
  std::vector<CpmRow> out;
  out.reserve(kept.size());
  for (const StoredResult* s : kept) out.push_back(s->row);
  return out;
}

Result<ModelSchedule> recalc_project_results(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  ModelSchedule result;
  // Scratch projects have their own calculation and do not go through the project model. Both ways
  // give the same result type, so the storing below is common to them.
  if (kind == "scratch") {
    ORVEL_ASSIGN(result, compute_scratch_schedule(db, project_id));
  } else {
    ORVEL_ASSIGN(std::shared_ptr<const ProjectModel> pm, shared_project_model(db, project_id));
    ORVEL_ASSIGN(result, schedule_project_model(*pm));
  }

  // Only now that the schedule exists are the old rows replaced, all at once.
  ORVEL_ASSIGN(ResultWrite write, plan_results(db, project_id, result.schedule.rows));
  // The plan was made from a copy of the rows, which it is free to move from, so result still
  // holds the full schedule for the caller.
  ORVEL_TRY(write_results(db, write));
  return result;
}

// ---- creation from the template --------------------------------------------

PlotInfo normalize_plot_info(const PlotInfo& plot) {
  // Creation and update_project_info both pass through here, so a plot field left blank becomes
  // absent whichever way it arrives.
  PlotInfo out;
  out.company = trimmed_or_absent(plot.company);
  out.area = trimmed_or_absent(plot.area);
  out.suburb = trimmed_or_absent(plot.suburb);
  out.block = trimmed_or_absent(plot.block);
  out.plot_no = trimmed_or_absent(plot.plot_no);
  return out;
}

std::string project_insert_error(std::string_view code, std::string_view db_error) {
  // SQLite reports a duplicate with a text that contains UNIQUE, and on a new project row this is
  // taken to mean the code. Other errors keep the database's own text.
  if (db_error.find("UNIQUE") != std::string_view::npos)
    return "رقم المشروع " + escape_direction_controls(code) + " مستخدم من قبل";
  return std::string(db_error);
}

Result<std::int64_t> query_template_version(sql::Connection& db, std::int64_t template_id) {
  return sql::query_i64(db, "SELECT version FROM templates WHERE id=?", template_id);
}

Result<std::int64_t> insert_project_from_template(sql::Connection& db,
                                                  const NewProjectRecord& rec) {
  // The checks run before the transaction begins, so refused input leaves the database as it was.
  ORVEL_TRY(check_project_code_and_name(rec.code, rec.name));
  ORVEL_TRY(check_phase_range(db, rec.model_idx, rec.start_phase, rec.end_phase));
  ORVEL_TRY(check_project_dates(rec.start_date, rec.target_date, rec.footing_date));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // Read in the transaction that also copies the template, so the version stored with the project
  // belongs to the rows it receives.
  ORVEL_ASSIGN(std::int64_t version, query_template_version(db, rec.template_id));
  auto inserted = sql::execute(
      db,
      "INSERT INTO projects(code,name,client,model_idx,start_date,target_date,footing_date,"
      "start_phase,end_phase,calendar_id,template_id,template_version) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
      rec.code, rec.name, rec.client, rec.model_idx, rec.start_date, rec.target_date,
      rec.footing_date, rec.start_phase, rec.end_phase, rec.calendar_id, rec.template_id, version);
  if (!inserted) return fail(project_insert_error(rec.code, inserted.error()));
  // Must be read before the next INSERT: the activities copied below would replace it with a row
  // id of their own.
  const std::int64_t id = db.last_insert_rowid();

  const PlotInfo plot = normalize_plot_info(rec.plot);
  ORVEL_TRY(sql::execute(db,
                         "UPDATE projects SET company=?,area=?,suburb=?,block=?,plot_no=? "
                         "WHERE id=?",
                         plot.company, plot.area, plot.suburb, plot.block, plot.plot_no, id));

  // One list names both the target and the source columns, so the copy keeps in step when
  // kActivityColumns changes. The template's name, department and executor are stored a second
  // time in the orig_ columns, which thus start out equal to the working ones. The first parameter
  // is the new project, the second the template.
  const std::string acts = kActivityColumns;
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_activities(project_id,seq," + acts +
                             ",orig_name,orig_department,orig_executor) SELECT ?,seq," + acts +
                             ",name,department,executor FROM tpl_activities WHERE template_id=?",
                         id, rec.template_id));
  // seq is carried over with the relations, and build_project_model sorts by it, so the project's
  // relations load in the template's order.
  const std::string rels = kRelationColumns;
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_relations(project_id,seq," + rels + ") SELECT ?,seq," +
                             rels + " FROM tpl_relations WHERE template_id=?",
                         id, rec.template_id));
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO audit_log(action,entity,entity_id) "
                         "VALUES ('create','project',?)",
                         std::to_string(id)));
  // Reached only when the project row, its activities, its relations and the audit entry have gone
  // in, so a project is not committed without its activities.
  ORVEL_TRY(tx.commit());
  return id;
}

// ---- list, dates, removal, milestones ---------------------------------------

namespace {

// The project list, or with `one` the single live project bound as parameter 1.
Result<std::vector<ProjectSummary>> read_summaries(sql::Connection& db,
                                                   std::optional<std::int64_t> one) {
  // The four figures per project come from the kept figures (result_figures.h).
  ORVEL_TRY(fill_result_figures(db, one));
  // The figures have to be filled by now: the join to their table is an inner one, so a project
  // without a figures row would be missing from the list. The same goes for a project whose
  // model_idx has no row in models. The columns are read by position below, so a new one is best
  // added at the end.
  ORVEL_ASSIGN(
      sql::Statement st,
      db.prepare_cached(
          std::string("SELECT p.id,p.code,p.name,p.client,p.model_idx,m.name,\n"
                      "COALESCE(p.start_date,f.start),f.finish,f.activities,f.critical,\n"
                      "p.status,p.updated_at,p.start_phase,p.end_phase,p.company,p.area,p.suburb,"
                      "p.block,p.plot_no,p.start_date,p.target_date,p.footing_date,p.kind,"
                      "p.calendar_id,p.scenario_of\n"
                      "FROM projects p JOIN models m ON m.idx=p.model_idx\n"
                      "JOIN ") +
          kResultFiguresTable +
          " f ON f.project_id=p.id\n"
          "WHERE p.deleted_at IS NULL" +
          (one ? " AND p.id=?" : "")));
  if (one) ORVEL_TRY(st.bind_all(*one));
  // Room for every row at once: a list of thousands of projects is not moved
  // over and over as it grows.
  std::int64_t rows = 1;
  // This is a capacity, not the number of projects returned: a figures row without a live project
  // costs a little memory and nothing else. A single project needs room for one.
  if (!one) {
    ORVEL_ASSIGN(rows,
                 sql::query_i64(db, std::string("SELECT count(*) FROM ") + kResultFiguresTable));
  }
  std::vector<ProjectSummary> out;
  out.reserve(static_cast<std::size_t>(rows));
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ProjectSummary& s = out.emplace_back();
    ORVEL_ASSIGN(s.id, r.i64(0));
    ORVEL_ASSIGN(s.code, r.text(1));
    ORVEL_ASSIGN(s.name, r.text(2));
    ORVEL_ASSIGN(s.client, r.opt_text(3));
    ORVEL_ASSIGN(s.model_idx, r.i64(4));
    ORVEL_ASSIGN(s.model_name, r.text(5));
    // The start to show: the project's own start date or, where none is set, the start from the
    // figures. Position 19 brings the stored date by itself, so an unset date can still be
    // recognised.
    ORVEL_ASSIGN(s.start, r.opt_i64(6));
    ORVEL_ASSIGN(s.finish, r.opt_i64(7));
    ORVEL_ASSIGN(s.activities, r.i64(8));
    ORVEL_ASSIGN(s.critical, r.i64(9));
    ORVEL_ASSIGN(s.status, r.text(10));
    ORVEL_ASSIGN(s.updated_at, r.text(11));
    ORVEL_ASSIGN(s.start_phase, r.f64(12));
    ORVEL_ASSIGN(s.end_phase, r.opt_f64(13));
    ORVEL_ASSIGN(s.plot.company, r.opt_text(14));
    ORVEL_ASSIGN(s.plot.area, r.opt_text(15));
    ORVEL_ASSIGN(s.plot.suburb, r.opt_text(16));
    ORVEL_ASSIGN(s.plot.block, r.opt_text(17));
    ORVEL_ASSIGN(s.plot.plot_no, r.opt_text(18));
    ORVEL_ASSIGN(s.start_date, r.opt_i64(19));
    ORVEL_ASSIGN(s.target_date, r.opt_i64(20));
    ORVEL_ASSIGN(s.footing_date, r.opt_i64(21));
    ORVEL_ASSIGN(s.kind, r.text(22));
    ORVEL_ASSIGN(s.calendar_id, r.i64(23));
    ORVEL_ASSIGN(s.scenario_of, r.opt_i64(24));
    s.address = plot_label(s.plot);
    return ok();
  }));
  // The last changed first. Sorted here: SQLite would copy every whole row
  // into a sorter first, a third of the list's reading.
  std::vector<std::uint32_t> order(out.size());
  // Positions are sorted instead of the summaries, which hold many strings and are dear to swap.
  // Each summary is then moved once, straight to its final place.
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&out](std::uint32_t a, std::uint32_t b) {
    // The stamps written here by datetime('now') are year-first text of fixed width, so comparing
    // the text compares the time. They count whole seconds; within the same second the larger id
    // goes first, which keeps the order steady between reads.
    if (const int c = out[a].updated_at.compare(out[b].updated_at); c != 0) return c > 0;
    return out[a].id > out[b].id;
  });
  std::vector<ProjectSummary> sorted;
  sorted.reserve(out.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace

Result<std::vector<ProjectSummary>> list_project_summaries(sql::Connection& db) {
  return read_summaries(db, std::nullopt);
}

Result<std::optional<ProjectSummary>> project_summary(sql::Connection& db,
                                                      std::int64_t project_id) {
  // The id narrows both the filling of the figures and the query. A project that is missing or
  // deleted gives no row, and so an empty optional instead of an error from the query.
  ORVEL_ASSIGN(std::vector<ProjectSummary> one, read_summaries(db, project_id));
  if (one.empty()) return std::optional<ProjectSummary>{};
  return std::optional<ProjectSummary>{std::move(one.front())};
}

Status update_project_dates(sql::Connection& db, std::int64_t project_id, std::optional<Day> start,
                            std::optional<Day> target, std::optional<Day> footing) {
  // A target date by itself is not accepted; it needs a start or a footing date beside it. Scratch
  // projects are held to more below: they need the start and may not have a footing date.
  if (!start && !footing) return fail("أدخل تاريخ البداية أو تاريخ بداية القواعد");
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  if (kind == "scratch") {
    if (!start) return fail("تاريخ بداية المشروع مطلوب");
    if (footing) return fail("تاريخ القواعد غير متاح للمشاريع المُنشأة من الصفر");
  }
  ORVEL_TRY(check_project_dates(start, target, footing));
  // The three dates are overwritten together, so an absent argument clears the stored date and
  // does not keep it. Nothing is rescheduled here; recalc_project_results is a separate call.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE projects SET start_date=?,target_date=?,footing_date=?,"
                         "updated_at=datetime('now') WHERE id=?",
                         start, target, footing, project_id));
  return audit_project(db, "set_dates", project_id,
                       optional_day_text(start) + " " + optional_day_text(target) + " " +
                           optional_day_text(footing));
}

Result<std::string> soft_delete_project(sql::Connection& db, std::int64_t project_id) {
  ORVEL_TRY(require_live_project(db, project_id));
  std::string code;
  {
    // Read before the rename below, so that the audit entry and the caller get the code as the
    // user knew it. The inner scope closes the statement before the transaction begins.
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db, "SELECT code FROM projects WHERE id=?", project_id));
    ORVEL_ASSIGN(code, row.text(0));
  }
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // The rename frees the code for a new project, as codes must be unique. Project 7 with code A1
  // becomes A1, the mark for deleted and 7; the id keeps two deleted projects of the same code
  // apart. Live scenarios of the project go with it, each marked with its own id, while those
  // deleted earlier are left out and so not marked twice.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE projects SET deleted_at=datetime('now'), code=code || ' ~محذوف ' "
                         "|| id WHERE id=? OR (scenario_of=? AND deleted_at IS NULL)",
                         project_id, project_id));
  ORVEL_TRY(audit_project(db, "delete", project_id, code));
  ORVEL_TRY(tx.commit());
  return code;
}

Result<std::vector<Milestone>> list_upcoming_milestones(sql::Connection& db, Day from,
                                                        std::int64_t limit) {
  // Built once, as the wording of the name is worked into the SQL itself. A milestone is a result
  // of zero duration. It needs a matching row in prj_activities to appear, while a project whose
  // model is missing is still listed because of the left join.
  static const std::string sql =
      "SELECT p.id,p.code,r.act_id," + basement_word_sql("a.name", "m.basement") +
      ",r.start,r.critical\n"
      "FROM prj_results r\n"
      "JOIN projects p ON p.id=r.project_id AND p.deleted_at IS NULL\n"
      "JOIN prj_activities a ON a.project_id=r.project_id AND a.act_id=r.act_id\n"
      "LEFT JOIN models m ON m.idx=p.model_idx\n"
      "WHERE r.dur=0 AND r.start>=? ORDER BY r.start, p.code LIMIT ?";
  ORVEL_ASSIGN(sql::Statement st, db.prepare_cached(sql));
  // The day FROM is itself included. SQLite takes a negative LIMIT as no limit at all.
  ORVEL_TRY(st.bind_all(from, limit));
  std::vector<Milestone> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    Milestone m;
    ORVEL_ASSIGN(m.project_id, r.i64(0));
    ORVEL_ASSIGN(m.project_code, r.text(1));
    ORVEL_ASSIGN(m.act_id, r.text(2));
    ORVEL_ASSIGN(m.name, r.text(3));
    ORVEL_ASSIGN(m.date, r.i64(4));
    ORVEL_ASSIGN(m.critical, r.boolean(5));
    out.push_back(std::move(m));
    return ok();
  }));
  return out;
}

// ---- info and scope ---------------------------------------------------------

Status update_project_info(sql::Connection& db, std::int64_t project_id, std::string_view name,
                           const std::optional<std::string>& client, const PlotInfo& plot) {
  // The emptiness test looks at the trimmed name, which is also what gets stored, so a name of
  // spaces is refused. The client and the plot fields may be blank and are then stored as absent.
  const std::string trimmed_name(trim(name));
  if (trimmed_name.empty()) return fail("أدخل اسم المشروع");
  ORVEL_TRY(check_project_code_and_name("", trimmed_name));
  const PlotInfo clean = normalize_plot_info(plot);
  ORVEL_TRY(require_live_project(db, project_id));
  // These columns are written together, so the caller has to pass the full set: a field left out
  // is cleared, not kept.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE projects SET name=?,client=?,company=?,area=?,suburb=?,"
                         "block=?,plot_no=?,updated_at=datetime('now') WHERE id=?",
                         trimmed_name, trimmed_or_absent(client), clean.company, clean.area,
                         clean.suburb, clean.block, clean.plot_no, project_id));
  return ok();
}

Status update_project_scope(sql::Connection& db, std::int64_t project_id, double start_phase,
                            std::optional<double> end_phase) {
  ORVEL_TRY(require_live_project(db, project_id));
  // The phases that are allowed depend on the project's model, so its index is looked up before
  // the check. An absent end phase is valid and means that build_project_model does not trim the
  // template.
  ORVEL_ASSIGN(std::int64_t model_idx,
               sql::query_i64(db, "SELECT model_idx FROM projects WHERE id=?", project_id));
  ORVEL_TRY(check_phase_range(db, model_idx, start_phase, end_phase));
  ORVEL_TRY(sql::execute(db,
                         "UPDATE projects SET start_phase=?, end_phase=?, "
                         "updated_at=datetime('now') WHERE id=?",
                         start_phase, end_phase, project_id));
  // A start of 1 and an end of 13 are logged as 1 → Some(13.0): the start in its shortest form,
  // the end with its decimal.
  const std::string end_text = end_phase ? "Some(" + debug_number(*end_phase) + ")" : "None";
  return audit_project(db, "set_scope", project_id, plain_number(start_phase) + " → " + end_text);
}

}  // namespace orvel
