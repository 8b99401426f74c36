/*
 * Adds, changes, removes and restores links between a project's activities without overwriting
 * what the template gave. A template link is disabled instead of edited, and a 'changed' copy
 * takes its place, so restoring means deleting the copies and enabling the old row. The origin
 * column ('template', 'changed' or 'custom') decides which path a call takes. Each edit runs in a
 * transaction, a link that is added or restored is checked for loops before the commit, and the
 * audit entry follows the commit.
 */
#include "store/relations.h"

#include <string>
#include <vector>

#include "core/unicode.h"
#include "store/audit.h"
#include "store/custom_activities.h"
#include "store/loop_check.h"

namespace orvel {

namespace {

// Rows of removed projects read as absent.
#define LIVE_PROJECT \
  "EXISTS (SELECT 1 FROM projects p WHERE p.id=project_id AND p.deleted_at IS NULL)"

// Names the pair in the audit entries: project 1 with A100 and A200 gives "1/A100>A200".
std::string entity_id(std::int64_t project_id, std::string_view pred, std::string_view succ) {
  return std::to_string(project_id) + "/" + std::string(pred) + ">" + std::string(succ);
}

std::string pair_text(std::string_view pred, std::string_view succ) {
  return std::string(pred) + " → " + std::string(succ);
}

// The pair as a refusal quotes it, each end with its marks escaped.
std::string quoted_pair(std::string_view pred, std::string_view succ) {
  return pair_text(escape_direction_controls(pred), escape_direction_controls(succ));
}

// Disabled rows count towards the maximum, so a new link never takes the number of a template row
// that was switched off. A project without links starts at 1.
Result<std::int64_t> next_relation_seq(sql::Connection& db, std::int64_t project_id) {
  return sql::query_i64(db, "SELECT COALESCE(max(seq),0)+1 FROM prj_relations WHERE project_id=?",
                        project_id);
}

// An end of a new or changed link must be a live, not cancelled activity.
Status check_link_end(sql::Connection& db, std::int64_t project_id, std::string_view act_id) {
  ORVEL_ASSIGN(ActivitySlotState state, activity_slot_state(db, project_id, act_id));
  if (state.cancelled) return fail("النشاط «" + escape_direction_controls(act_id) + "» ملغي");
  return ok();
}

// Holds what a 'changed' copy takes over from the row it replaces. Kind and lag are left out
// because the caller supplies new ones.
struct EnabledLink {
  std::int64_t seq = 0;
  std::string mask;
  std::string roof_cond;
  std::string origin;
};

// A pair can have several enabled links, so a list comes back. Disabled rows are left out, which
// keeps a template row that already has a copy from being copied again.
Result<std::vector<EnabledLink>> enabled_links(sql::Connection& db, std::int64_t project_id,
                                               std::string_view pred, std::string_view succ) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT seq,mask,roof_cond,origin FROM prj_relations "
                                   "WHERE project_id=? AND pred=? AND succ=? AND disabled=0",
                                   project_id, pred, succ));
  return sql::read_rows<EnabledLink>(st);
}

}  // namespace

// Surrounding blanks and lower case are accepted, so " fs " gives FS. Only the letters a to z are
// raised, and text that is not two bytes long after trimming is refused.
Result<RelKind> check_relation_kind(std::string_view kind) {
  std::string_view t = trim(kind);
  if (t.size() == 2) {
    std::string up{t};
    for (char& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (RelKind k : {RelKind::FS, RelKind::SS, RelKind::FF, RelKind::SF})
      if (rel_kind_text(k) == up) return k;
  }
  return fail("يجب أن يكون نوع العلاقة FS أو SS أو FF أو SF");
}

// Gives the new kind and lag to every enabled link of the pair, or adds a link when there is none.
// A pair whose template link was removed counts as having none, so it gets a 'custom' link beside
// the disabled template row; revert_relation_change() deals with that mix.
Result<std::string> upsert_relation(sql::Connection& db, std::int64_t project_id,
                                    std::string_view pred_in, std::string_view succ_in,
                                    std::string_view kind_in, std::int64_t lag) {
  ORVEL_ASSIGN(RelKind kind_value, check_relation_kind(kind_in));
  std::string kind(rel_kind_text(kind_value));
  std::string pred(trim(pred_in));
  std::string succ(trim(succ_in));
  // Compared after trimming, so blanks around an id cannot hide a link from an activity to itself.
  if (pred == succ) return fail("لا يمكن أن يكون النشاط سابقاً لنفسه");
  ORVEL_TRY(check_link_end(db, project_id, pred));
  ORVEL_TRY(check_link_end(db, project_id, succ));
  ORVEL_ASSIGN(std::vector<EnabledLink> existing, enabled_links(db, project_id, pred, succ));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  std::string result;
  if (!existing.empty()) {
    // The pair is already linked, so no loop can appear.
    for (const EnabledLink& l : existing) {
      // Changing a template link FS 0 to SS 2 disables its row and inserts a 'changed' row with SS
      // 2. A later change to SS 3 finds only that copy and updates it in place, so copies do not
      // pile up.
      if (l.origin == "template") {
        ORVEL_TRY(sql::execute(db,
                               "UPDATE prj_relations SET disabled=1 WHERE project_id=? AND seq=?",
                               project_id, l.seq));
        ORVEL_ASSIGN(std::int64_t seq, next_relation_seq(db, project_id));
        ORVEL_TRY(sql::execute(db,
                               "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                               "roof_cond,origin) VALUES (?,?,?,?,?,?,?,?,'changed')",
                               project_id, seq, pred, succ, kind, lag, l.mask, l.roof_cond));
      } else {
        ORVEL_TRY(sql::execute(db,
                               "UPDATE prj_relations SET kind=?,lag=? WHERE project_id=? AND seq=?",
                               kind, lag, project_id, l.seq));
      }
    }
    result = "✔ تم التعديل";
  } else {
    ORVEL_ASSIGN(LinkMap links, relation_graph(db, project_id));
    // A link pred → succ closes a loop exactly when succ already leads to pred. With A → B → C in
    // place, adding C → A is refused because A reaches C.
    if (reaches(links, succ, pred))
      return fail("العلاقة " + quoted_pair(pred, succ) +
                  " تُنشئ حلقة مغلقة: " + escape_direction_controls(succ) + " يأتي أصلاً قبل " +
                  escape_direction_controls(pred));
    ORVEL_ASSIGN(std::int64_t seq, next_relation_seq(db, project_id));
    // There is no earlier row to copy the mask and roof condition from, so a new link gets fixed
    // values.
    ORVEL_TRY(sql::execute(db,
                           "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                           "roof_cond,origin) VALUES (?,?,?,?,?,?,'111111111','','custom')",
                           project_id, seq, pred, succ, kind, lag));
    result = "✔ تمت الإضافة";
  }
  ORVEL_TRY(tx.commit());
  ORVEL_TRY(audit(db, std::nullopt, "set_relation", "relation", entity_id(project_id, pred, succ),
                  kind + " " + std::to_string(lag)));
  return result;
}

// Links that are not from the template are deleted, while template links are only disabled so that
// they can be restored. If the pair had been changed, its copy goes and the template row stays
// disabled, leaving the pair unlinked.
Status remove_relation(sql::Connection& db, std::int64_t project_id, std::string_view pred_in,
                       std::string_view succ_in) {
  std::string pred(trim(pred_in));
  std::string succ(trim(succ_in));
  // Both statements or neither: a half-done removal must not be left behind.
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_ASSIGN(std::int64_t deleted,
               sql::execute(db,
                            "DELETE FROM prj_relations WHERE project_id=? AND pred=? AND succ=? "
                            "AND origin<>'template' AND disabled=0 AND " LIVE_PROJECT,
                            project_id, pred, succ));
  ORVEL_ASSIGN(std::int64_t disabled,
               sql::execute(db,
                            "UPDATE prj_relations SET disabled=1 WHERE project_id=? AND pred=? "
                            "AND succ=? AND origin='template' AND disabled=0 AND " LIVE_PROJECT,
                            project_id, pred, succ));
  // Nothing touched means that the pair has no enabled link or that the project was removed; both
  // get the same refusal.
  if (deleted == 0 && disabled == 0) return fail("لا توجد علاقة " + quoted_pair(pred, succ));
  ORVEL_TRY(tx.commit());
  return audit(db, std::nullopt, "delete_relation", "relation",
               entity_id(project_id, pred_in, succ_in), "");
}

// The seq may name a 'changed' copy, a disabled template row or a 'custom' link. The first two
// bring the template link back, the last is simply deleted.
Result<std::string> revert_relation_change(sql::Connection& db, std::int64_t project_id,
                                           std::int64_t seq) {
  auto row = sql::query_row(
      db,
      "SELECT pred,succ,origin,disabled FROM prj_relations WHERE project_id=? AND seq=? "
      "AND " LIVE_PROJECT,
      project_id, seq);
  if (!row) {
    if (row.error() == sql::kNoRows) return fail("هذا التعديل غير موجود");
    return fail(std::move(row).error());
  }
  ORVEL_ASSIGN(std::string pred, row->text(0));
  ORVEL_ASSIGN(std::string succ, row->text(1));
  ORVEL_ASSIGN(std::string origin, row->text(2));
  ORVEL_ASSIGN(bool disabled, row->boolean(3));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  std::string result;
  if (origin == "changed" || (origin == "template" && disabled)) {
    // Back to the template: the pair keeps only its template link, so its
    // 'changed' copies and any link added for the pair in the meantime go.
    ORVEL_ASSIGN(std::int64_t template_rows,
                 sql::query_i64(db,
                                "SELECT count(*) FROM prj_relations WHERE project_id=? AND pred=? "
                                "AND succ=? AND origin='template'",
                                project_id, pred, succ));
    // Custom links of the pair are deleted only when a template row exists to take their place;
    // otherwise just the 'changed' copies go.
    ORVEL_TRY(sql::execute(db,
                           template_rows > 0
                               ? "DELETE FROM prj_relations WHERE project_id=? AND pred=? AND "
                                 "succ=? AND origin IN ('changed','custom')"
                               : "DELETE FROM prj_relations WHERE project_id=? AND pred=? AND "
                                 "succ=? AND origin='changed'",
                           project_id, pred, succ));
    // The graph is read after the deletes, so the copies just removed cannot cause a refusal, and
    // before the template link returns. A loop appears, for instance, if B → A was added while A →
    // B was switched off.
    ORVEL_ASSIGN(LinkMap links, relation_graph(db, project_id));
    if (reaches(links, succ, pred))
      return fail("لا يمكن إرجاع العلاقة " + quoted_pair(pred, succ) +
                  ": ستُنشئ حلقة مغلقة مع علاقات أضفتها بعدها");
    // Enables every template row of the pair, because a change or removal disables all of them
    // together.
    ORVEL_TRY(sql::execute(db,
                           "UPDATE prj_relations SET disabled=0 WHERE project_id=? AND pred=? AND "
                           "succ=? AND origin='template'",
                           project_id, pred, succ));
    result = "✔ أُعيدت العلاقة " + pair_text(pred, succ) + " كما في القالب";
  } else if (origin == "custom") {
    // Only this row goes. A disabled template row of the same pair stays disabled until it is
    // reverted through its own seq.
    ORVEL_TRY(sql::execute(db, "DELETE FROM prj_relations WHERE project_id=? AND seq=?", project_id,
                           seq));
    result = "✔ حُذفت العلاقة " + pair_text(pred, succ);
  } else {
    // Reached, for one, by a template link that is still enabled, where there is nothing to
    // restore.
    return fail("هذه العلاقة مطابقة للقالب أصلاً");
  }
  ORVEL_TRY(tx.commit());
  ORVEL_TRY(audit(db, std::nullopt, "revert_relation", "relation",
                  entity_id(project_id, pred, succ), ""));
  return result;
}

}  // namespace orvel
