/*
 * Saves whole template versions to the database, copies one into a draft, and reads them back. The
 * parent row in templates is written first, and its new id then keys the rows of tpl_activities
 * and tpl_relations, where seq holds the list order. The insert path binds values from memory,
 * while the draft path copies rows inside SQL without loading them. Both run in a single
 * transaction and commit last. The column lists kActivityColumns and kRelationColumns are shared
 * by writing, copying and reading, so the bind order here has to follow them.
 */
#include "store/template_versions.h"

#include <string>

#include "store/catalog.h"

namespace orvel {
namespace {

sql::Param opt_real(const std::optional<double>& v) { return sql::Statement::to_param(v); }

// Binds 23 values to consecutive parameters starting at `first`. Their order has to match
// kActivityColumns, and their number the placeholders(23) in insert_template, so a new column
// means changing these places together.
Status bind_activity(sql::Statement& st, int first, const Activity& a) {
  const auto& bb = a.dur_by_basement;
  // The three basement durations exist together or not at all: an unset optional binds three
  // NULLs. The roof durations differ, as each of them may be NULL on its own.
  auto by_basement = [&](int i) -> sql::Param {
    return bb ? sql::Param{(*bb)[static_cast<std::size_t>(i)]} : sql::null();
  };
  const sql::Param values[] = {
      a.id,
      a.name,
      a.kind,
      a.wbs,
      a.department,
      a.floor,
      a.executor,
      a.dur_default,
      by_basement(0),
      by_basement(1),
      by_basement(2),
      opt_real(a.dur_by_roof[0]),
      opt_real(a.dur_by_roof[1]),
      opt_real(a.dur_by_roof[2]),
      std::int64_t{a.scales_with_model ? 1 : 0},
      a.mask,
      a.keep_until_phase,
      std::int64_t{a.roof_cond == ActRoofCond::RoofOnly ? 1 : 0},
      std::int64_t{a.cancelled ? 1 : 0},
      std::int64_t{a.slot ? 1 : 0},
      sql::Statement::to_param(a.p6_task_id),
      sql::Statement::to_param(a.p6_wbs_id),
      sql::Statement::to_param(a.wbs_order),
  };
  int i = first;
  for (const sql::Param& v : values) ORVEL_TRY(st.bind(i++, v));
  return ok();
}

// Always leaves the switch and is stored as empty text, not as NULL.
std::string_view roof_cond_text(RoofCond c) {
  switch (c) {
    case RoofCond::NoRoofOnly:
      return "N";
    case RoofCond::RoofOnly:
      return "R";
    case RoofCond::Always:
      break;
  }
  return "";
}

// Binds seven values in the order of kRelationColumns, matching placeholders(7) in
// insert_template.
Status bind_relation(sql::Statement& st, int first, const Relation& r) {
  const sql::Param values[] = {
      r.pred,
      r.succ,
      std::string(rel_kind_text(r.kind)),
      r.lag,
      r.mask,
      std::string(roof_cond_text(r.roof_cond)),
      std::int64_t{r.disabled ? 1 : 0},
  };
  int i = first;
  for (const sql::Param& v : values) ORVEL_TRY(st.bind(i++, v));
  return ok();
}

// Only the first mark goes without a comma, so 3 gives "?,?,?" and 0 gives an empty string.
std::string placeholders(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

}  // namespace

Result<std::int64_t> insert_template(sql::Connection& db, std::string_view name,
                                     const Template& tpl) {
  // A failing step below returns before the commit, so neither the templates row nor rows already
  // inserted under it remain.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  ORVEL_TRY(sql::execute(db, "INSERT INTO templates(name) VALUES (?)", name));
  // Read before the next inserts, which can change the connection's last rowid.
  const std::int64_t id = db.last_insert_rowid();

  ORVEL_ASSIGN(sql::Statement acts,
               db.prepare(std::string("INSERT INTO tpl_activities(template_id,seq,") +
                          kActivityColumns + ") VALUES (?,?," + placeholders(23) + ")"));
  std::int64_t seq = 0;
  for (const Activity& a : tpl.activities) {
    // The prepared statement is reused for each row, and SQLite refuses new bindings on one that
    // has run until it is reset. Parameters 1 and 2 take the template id and seq, which is why the
    // activity values start at 3.
    ORVEL_TRY(acts.reset());
    ORVEL_TRY(acts.bind_all(id, seq++));
    ORVEL_TRY(bind_activity(acts, 3, a));
    ORVEL_TRY(acts.run());
  }

  ORVEL_ASSIGN(sql::Statement rels,
               db.prepare(std::string("INSERT INTO tpl_relations(template_id,seq,") +
                          kRelationColumns + ") VALUES (?,?," + placeholders(7) + ")"));
  // Relations have their own numbering, starting again from 0.
  seq = 0;
  for (const Relation& r : tpl.relations) {
    ORVEL_TRY(rels.reset());
    ORVEL_TRY(rels.bind_all(id, seq++));
    ORVEL_TRY(bind_relation(rels, 3, r));
    ORVEL_TRY(rels.run());
  }
  ORVEL_TRY(tx.commit());
  return id;
}

// Reads one row at most, relying on create_draft to refuse a second draft. No row is a normal
// answer, returned as an empty optional inside a successful result.
Result<std::optional<std::int64_t>> open_draft_id(sql::Connection& db) {
  ORVEL_ASSIGN(sql::Statement st, db.prepare("SELECT id FROM templates WHERE status='draft'"));
  ORVEL_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::optional<std::int64_t>{};
  ORVEL_ASSIGN(std::int64_t id, st.i64(0));
  return std::optional<std::int64_t>{id};
}

Result<std::int64_t> create_draft(sql::Connection& db) {
  ORVEL_ASSIGN(std::optional<std::int64_t> open, open_draft_id(db));
  if (open)
    return fail("توجد مسودة مفتوحة بالفعل (رقم " + std::to_string(*open) + ") — أكملها أو ألغِها");
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  const std::int64_t published = defaults.template_id;

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // The name comes from the published row, but the version is one above the highest of all rows,
  // archived ones included. With versions 1, 2 and 3 stored the draft gets 4; once it is discarded
  // the maximum is 3 again, so the next draft is also 4.
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO templates(name,version,status) SELECT name,"
                         "(SELECT max(version)+1 FROM templates),'draft' FROM templates WHERE id=?",
                         published));
  const std::int64_t draft = db.last_insert_rowid();
  // One string names both the target and the source columns, so the two sides of the copy cannot
  // fall out of step. seq is copied as it is, which keeps the list order.
  const std::string acts = kActivityColumns;
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO tpl_activities(template_id,seq," + acts + ") SELECT ?,seq," +
                             acts + " FROM tpl_activities WHERE template_id=?",
                         draft, published));
  const std::string rels = kRelationColumns;
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO tpl_relations(template_id,seq," + rels + ") SELECT ?,seq," +
                             rels + " FROM tpl_relations WHERE template_id=?",
                         draft, published));
  ORVEL_TRY(tx.commit());
  return draft;
}

// The id must be that of the open draft, so a published or archived version is refused with the
// same message as an unknown id. Only the templates row is named in the DELETE; removal of its
// activities and relations rests on the schema.
Status discard_draft(sql::Connection& db, std::int64_t draft_id) {
  ORVEL_ASSIGN(std::optional<std::int64_t> open, open_draft_id(db));
  if (!open || *open != draft_id) return fail("التعديل على المسودة فقط — أنشئ مسودة أولاً");
  ORVEL_TRY(sql::execute(db, "DELETE FROM templates WHERE id=? AND status='draft'", draft_id));
  return ok();
}

// Soft-deleted projects are left out of the count, so 0 does not prove that no project row refers
// to the version.
Result<std::vector<TemplateInfo>> list_templates(sql::Connection& db) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare("SELECT t.id,t.name,t.version,t.status,t.created_at,"
                          "(SELECT count(*) FROM projects p WHERE p.template_id=t.id AND "
                          "p.deleted_at IS NULL) FROM templates t ORDER BY t.version DESC"));
  return sql::read_rows<TemplateInfo>(st);
}

Result<Template> load_template(sql::Connection& db, std::int64_t template_id) {
  Template tpl;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare(std::string("SELECT ") + kActivityColumns +
                            " FROM tpl_activities WHERE template_id=? ORDER BY seq"));
    ORVEL_TRY(st.bind_all(template_id));
    for (;;) {
      ORVEL_ASSIGN(bool has_row, st.step());
      if (!has_row) break;
      ORVEL_ASSIGN(Activity a, activity_from_row(st));
      tpl.activities.push_back(std::move(a));
    }
  }
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare(std::string("SELECT ") + kRelationColumns +
                            " FROM tpl_relations WHERE template_id=? ORDER BY seq"));
    ORVEL_TRY(st.bind_all(template_id));
    for (;;) {
      ORVEL_ASSIGN(bool has_row, st.step());
      if (!has_row) break;
      ORVEL_ASSIGN(Relation r, relation_from_row(st));
      tpl.relations.push_back(std::move(r));
    }
  }
  // The models are not stored per version: the call takes no template id, so each version is
  // returned with the same catalogue.
  ORVEL_ASSIGN(tpl.models, load_models(db));
  return tpl;
}

}  // namespace orvel
