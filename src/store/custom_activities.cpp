/*
 * Adds, relabels, cancels and removes single activities of a project through SQL on the project
 * tables, returning refusals as Arabic texts. Ids and phases are looked up before the first write,
 * so a refused request changes nothing. Adding and removing touch several tables and do so in one
 * transaction, committed before the audit entry is written. The slot and is_custom flags carry the
 * life of a template slot: taking it sets them to 0 and 1, and removing the custom activity copies
 * the template row back over it. The orig_ columns hold the labels that a reset returns to.
 */
#include "store/custom_activities.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/unicode.h"
#include "store/audit.h"
#include "store/loop_check.h"

namespace orvel {

namespace {

// Nine ones: the mask written on each custom link, and on an activity whose request carries no
// mask.
constexpr std::string_view kAllModels = "111111111";

// The id is echoed as the caller passed it, so its direction controls are escaped; left raw, they
// could reorder the Arabic text displayed around it.
std::string not_in_project(std::string_view act_id) {
  return "النشاط «" + escape_direction_controls(act_id) + "» غير موجود في المشروع";
}

// Key of an audit entry: an activity id is looked up together with its project, so both go in.
// Project 1 with N001 gives 1/N001.
std::string entity_id(std::int64_t project_id, std::string_view act_id) {
  return std::to_string(project_id) + "/" + std::string(act_id);
}

// A double passes if it holds a whole number: 2.5 fails because its floor is 2, while 0 and 3650
// are both accepted. NaN and infinities stop at the first test.
bool whole_days_in_range(double dur) {
  return std::isfinite(dur) && dur >= 0 && dur <= 3650 && std::floor(dur) == dur;
}

// Accepts exactly nine characters of 0 or 1 with at least one 1. The loop runs on after the first
// 1, so a bad character later on, as in 11111111x, is still refused.
bool valid_mask(std::string_view mask) {
  if (mask.size() != 9) return false;
  bool any = false;
  for (char c : mask) {
    if (c != '0' && c != '1') return false;
    any = any || c == '1';
  }
  return any;
}

// The letter N and the number, at least three digits: N001, N048, N1000.
std::string new_activity_id(std::int64_t n) {
  // Padding is guarded by the length test because the subtraction is unsigned: 48 has two digits
  // and gets one zero, but for the four digits of 1000 the expression 3 - 4 would wrap to a huge
  // count.
  std::string digits = std::to_string(n);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "N" + digits;
}

// What the phase of a new activity lends it: taken from the template rows of
// that phase in the project.
struct PhaseFacts {
  // Highest seq among the phase's template rows; a new row is placed at this number unless that
  // would reach the project's last position.
  std::int64_t last_seq = 0;
  double keep_until_phase = 0;
  std::optional<std::int64_t> p6_wbs_id;
  std::optional<std::int64_t> wbs_order;
  std::string floor;
};

// Reads the facts with one aggregate query. Rows with is_custom=1 are left out, so an earlier
// custom activity, or a slot already taken, never shapes the next one. The wbs text is compared as
// passed, so " P1" with a leading space finds nothing.
Result<PhaseFacts> phase_facts(sql::Connection& db, std::int64_t project_id, std::string_view wbs) {
  ORVEL_ASSIGN(auto st, sql::query_row(db,
                                       "SELECT p6_wbs_id,wbs_order,max(keep_until_phase),max(seq),"
                                       "COALESCE(floor,'') FROM prj_activities "
                                       "WHERE project_id=? AND wbs=? AND is_custom=0",
                                       project_id, wbs));
  ORVEL_ASSIGN(auto last_seq, st.opt_i64(3));
  // An aggregate without GROUP BY returns a row even when nothing matches, so an unknown phase
  // shows up as a null max(seq), not as kNoRows.
  if (!last_seq) return fail("هذه المرحلة غير موجودة");
  PhaseFacts f;
  f.last_seq = *last_seq;
  ORVEL_ASSIGN(auto keep, st.opt_f64(2));
  f.keep_until_phase = keep.value_or(0.0);
  ORVEL_ASSIGN(f.p6_wbs_id, st.opt_i64(0));
  ORVEL_ASSIGN(f.wbs_order, st.opt_i64(1));
  ORVEL_ASSIGN(f.floor, st.text(4));
  return f;
}

// Relation numbers run per project and start at 1 when the project has no relations. The number is
// not reserved: a caller inserting several links must count on from it, as insert_custom_activity
// does.
Result<std::int64_t> next_relation_seq(sql::Connection& db, std::int64_t project_id) {
  return sql::query_i64(db, "SELECT COALESCE(max(seq),0)+1 FROM prj_relations WHERE project_id=?",
                        project_id);
}

// Writes a finish-to-start link without lag. It checks neither end, so the caller must have made
// sure that both ids exist and that the link closes no loop.
Status insert_custom_link(sql::Connection& db, std::int64_t project_id, std::int64_t seq,
                          std::string_view pred, std::string_view succ) {
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                         "roof_cond,origin) VALUES (?,?,?,?,'FS',0,?,'','custom')",
                         project_id, seq, pred, succ, kAllModels));
  return ok();
}

}  // namespace

// Turns an absent text and a blank one into the same nullopt, which lets callers treat both as
// "nothing given". The trimmed view points into the argument, hence the copy into a new string.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<ActivitySlotState> activity_slot_state(sql::Connection& db, std::int64_t project_id,
                                              std::string_view act_id) {
  // Rows of a removed project read as absent, as every lookup by project does.
  auto st = sql::query_row(db,
                           "SELECT a.seq,a.cancelled,a.slot FROM prj_activities a "
                           "JOIN projects p ON p.id=a.project_id "
                           "WHERE a.project_id=? AND a.act_id=? AND p.deleted_at IS NULL",
                           project_id, act_id);
  if (!st) {
    // Only the no-rows result becomes the not-in-project text; other database errors pass through
    // unchanged, so a failing query is not mistaken for a missing activity.
    if (st.error() == sql::kNoRows) return fail(not_in_project(act_id));
    return fail(std::move(st).error());
  }
  ActivitySlotState s;
  ORVEL_ASSIGN(s.seq, st->i64(0));
  ORVEL_ASSIGN(s.cancelled, st->boolean(1));
  ORVEL_ASSIGN(s.slot, st->boolean(2));
  return s;
}

// Works in three stages: check the request, gather phase facts, neighbours and a free slot, then
// write the row and its links in one transaction. Taking a slot updates the existing row, which
// keeps its seq, id, kind and P6 task id; without a slot a new row is inserted.
Result<std::string> insert_custom_activity(sql::Connection& db, std::int64_t project_id,
                                           const NewActivity& a) {
  std::string name(trim(a.name));
  if (name.empty()) return fail("أدخل اسم النشاط");
  if (!whole_days_in_range(a.dur)) return fail("يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً");
  // The default stands in for an absent mask alone; a mask that is given but empty goes on to
  // valid_mask and is refused.
  std::string mask(a.mask ? *a.mask : kAllModels);
  if (!valid_mask(mask)) return fail("اختيار «يُطبَّق على» غير صحيح");
  std::optional<std::string> department = trimmed_text(a.department);
  std::optional<std::string> executor = trimmed_text(a.executor);
  std::optional<std::string> floor = trimmed_text(a.floor);

  // This must come before the max(seq) query: once the phase is found, the project has at least
  // one row, so that maximum cannot be null.
  ORVEL_ASSIGN(PhaseFacts phase, phase_facts(db, project_id, a.wbs));
  ORVEL_ASSIGN(
      std::int64_t project_last_seq,
      sql::query_i64(db, "SELECT max(seq) FROM prj_activities WHERE project_id=?", project_id));
  // These calls serve as existence tests; the returned state is dropped, so a cancelled neighbour
  // is accepted too.
  if (a.after) ORVEL_TRY(activity_slot_state(db, project_id, *a.after));
  if (a.before) ORVEL_TRY(activity_slot_state(db, project_id, *a.before));
  if (a.after && a.before) {
    ORVEL_ASSIGN(LinkMap links, relation_graph(db, project_id));
    // The two links will form the path after, new activity, before. If `before` already leads to
    // `after`, that path closes a loop. With A100 leading to A300, asking for after=A300 and
    // before=A100 is refused; so is naming one activity for both.
    if (reaches(links, *a.before, *a.after))
      return fail(escape_direction_controls(*a.before) + " يأتي قبل " +
                  escape_direction_controls(*a.after) + " — هذا يُنشئ حلقة مغلقة");
  }
  // The slot with the lowest seq is taken first. The inner block ends the statement's scope before
  // the transaction begins.
  std::optional<std::string> free_slot;
  {
    ORVEL_ASSIGN(auto st, db.prepare("SELECT act_id FROM prj_activities WHERE project_id=? "
                                     "AND slot=1 ORDER BY seq LIMIT 1"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_ASSIGN(bool row, st.step());
    if (row) {
      ORVEL_ASSIGN(free_slot, st.text(0));
    }
  }

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  // A floor that is missing or blank falls back to the phase's floor, which may be an empty text.
  // Department and executor have no such fallback and are stored as NULL.
  std::string stored_floor = floor ? *floor : phase.floor;
  std::string act_id;
  if (!free_slot) {
    // The number is the highest in use plus one, so gaps are not filled. GLOB admits ids with a
    // digit right after the N, and CAST reads the leading digits: N12a counts as 12, Nx is
    // skipped. Comparing as integers puts 1000 above 999, which text order would not.
    ORVEL_ASSIGN(std::int64_t n,
                 sql::query_i64(db,
                                "SELECT COALESCE(max(CAST(substr(act_id,2) AS INTEGER)),0) FROM "
                                "prj_activities WHERE project_id=? AND act_id GLOB 'N[0-9]*'",
                                project_id));
    act_id = new_activity_id(n + 1);
    // Never the project's last position: the finish milestone stays last.
    std::int64_t seq = std::min(phase.last_seq, project_last_seq - 1);
    ORVEL_TRY(sql::execute(
        db,
        "INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,department,floor,"
        "executor,dur_default,scales,mask,keep_until_phase,roof_only,cancelled,slot,p6_wbs_id,"
        "wbs_order,is_custom,orig_name) "
        "VALUES (?,?,?,?,'Task Dependent',?,?,?,?,?,0,?,?,0,0,0,?,?,1,?)",
        project_id, seq, act_id, name, a.wbs, department, stored_floor, executor, a.dur, mask,
        phase.keep_until_phase, phase.p6_wbs_id, phase.wbs_order, name));
  } else {
    act_id = *free_slot;
    // The slot row carries template durations and scaling that would mix with the new activity's
    // data, so the variant durations, manual_dur and scales are cleared. The orig_ columns take
    // the new labels, making these the ones a later reset returns to.
    ORVEL_TRY(sql::execute(
        db,
        "UPDATE prj_activities SET name=?,wbs=?,department=?,floor=?,executor=?,dur_default=?,"
        "dur_none=NULL,dur_half=NULL,dur_full=NULL,dur_stair=NULL,dur_quarter=NULL,"
        "dur_halfroof=NULL,scales=0,mask=?,keep_until_phase=?,roof_only=0,cancelled=0,slot=0,"
        "p6_wbs_id=?,wbs_order=?,is_custom=1,manual_dur=NULL,orig_name=?,orig_department=?,"
        "orig_executor=? WHERE project_id=? AND act_id=?",
        name, a.wbs, department, stored_floor, executor, a.dur, mask, phase.keep_until_phase,
        phase.p6_wbs_id, phase.wbs_order, name, department, executor, project_id, act_id));
  }
  ORVEL_ASSIGN(std::int64_t seq, next_relation_seq(db, project_id));
  // The post-increment passes the current number and moves on, so the links get consecutive
  // numbers, and a lone `before` link gets the first one.
  if (a.after) ORVEL_TRY(insert_custom_link(db, project_id, seq++, *a.after, act_id));
  if (a.before) ORVEL_TRY(insert_custom_link(db, project_id, seq++, act_id, *a.before));
  ORVEL_TRY(tx.commit());
  ORVEL_TRY(
      audit(db, std::nullopt, "add_activity", "activity", entity_id(project_id, act_id), name));
  return act_id;
}

// Edits leave the orig_ columns alone, so a reset reaches the same labels after any number of
// edits. With `reset` set, the passed labels are ignored.
Status update_activity_labels(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                              const std::optional<std::string>& name,
                              const std::optional<std::string>& department,
                              const std::optional<std::string>& executor, bool reset) {
  ORVEL_TRY(activity_slot_state(db, project_id, act_id));
  if (reset) {
    // COALESCE keeps the current label where no original is stored, so a NULL orig_department does
    // not blank the department.
    ORVEL_TRY(sql::execute(db,
                           "UPDATE prj_activities SET name=COALESCE(orig_name,name),"
                           "department=COALESCE(orig_department,department),"
                           "executor=COALESCE(orig_executor,executor) "
                           "WHERE project_id=? AND act_id=?",
                           project_id, act_id));
    return ok();
  }
  auto n = trimmed_text(name);
  auto d = trimmed_text(department);
  auto e = trimmed_text(executor);
  if (!n && !d && !e) return fail("لم يتغير شيء");
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_activities SET name=COALESCE(?,name),"
                         "department=COALESCE(?,department),executor=COALESCE(?,executor) "
                         "WHERE project_id=? AND act_id=?",
                         n, d, e, project_id, act_id));
  return ok();
}

// Compares seq values, not ids, to find the ends of the project, so a row sharing the lowest or
// highest seq is refused as well. Restoring is exempt from that rule. Repeating the current state
// succeeds and is audited again.
Status set_activity_cancelled(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                              bool cancelled) {
  ORVEL_ASSIGN(ActivitySlotState state, activity_slot_state(db, project_id, act_id));
  ORVEL_ASSIGN(auto range, sql::query_row(db,
                                          "SELECT min(seq),max(seq) FROM prj_activities "
                                          "WHERE project_id=?",
                                          project_id));
  ORVEL_ASSIGN(std::int64_t first, range.i64(0));
  ORVEL_ASSIGN(std::int64_t last, range.i64(1));
  if (cancelled && (state.seq == first || state.seq == last))
    return fail("لا يمكن إلغاء أول نشاط أو آخر نشاط في المشروع");
  if (state.slot) return fail("هذه خانة فارغة لنشاط جديد، وليست نشاطاً");
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_activities SET cancelled=? WHERE project_id=? AND act_id=?",
                         cancelled, project_id, act_id));
  return audit(db, std::nullopt, cancelled ? "cancel" : "restore", "activity",
               entity_id(project_id, act_id), "");
}

// Whether the template version knows the id decides the way back: an added row is deleted, a taken
// slot is refilled from tpl_activities. Since refilling sets is_custom to 0, a second call on the
// same slot is refused.
Status delete_custom_activity(sql::Connection& db, std::int64_t project_id,
                              std::string_view act_id) {
  // The join supplies template_id and also makes the activities of a removed project read as
  // absent.
  auto row = sql::query_row(db,
                            "SELECT a.is_custom,p.template_id FROM prj_activities a "
                            "JOIN projects p ON p.id=a.project_id "
                            "WHERE a.project_id=? AND a.act_id=? AND p.deleted_at IS NULL",
                            project_id, act_id);
  if (!row) {
    if (row.error() == sql::kNoRows) return fail(not_in_project(act_id));
    return fail(std::move(row).error());
  }
  ORVEL_ASSIGN(bool is_custom, row->boolean(0));
  if (!is_custom)
    return fail("«" + escape_direction_controls(act_id) +
                "» من القالب ولا يُحذف — استخدم «إلغاء نشاط» بدلاً من ذلك");
  ORVEL_ASSIGN(std::int64_t template_id, row->i64(1));
  ORVEL_ASSIGN(
      std::int64_t in_template,
      sql::query_i64(db, "SELECT count(*) FROM tpl_activities WHERE template_id=? AND act_id=?",
                     template_id, act_id));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  if (in_template == 0) {
    ORVEL_TRY(sql::execute(db, "DELETE FROM prj_activities WHERE project_id=? AND act_id=?",
                           project_id, act_id));
  } else {
    // The slot again holds what the template version has for this id.
    ORVEL_TRY(sql::execute(
        db,
        "UPDATE prj_activities SET (name,kind,wbs,department,floor,executor,dur_default,dur_none,"
        "dur_half,dur_full,dur_stair,dur_quarter,dur_halfroof,scales,mask,keep_until_phase,"
        "roof_only,cancelled,slot,p6_task_id,p6_wbs_id,wbs_order)=(SELECT name,kind,wbs,"
        "department,floor,executor,dur_default,dur_none,dur_half,dur_full,dur_stair,dur_quarter,"
        "dur_halfroof,scales,mask,keep_until_phase,roof_only,cancelled,slot,p6_task_id,p6_wbs_id,"
        "wbs_order FROM tpl_activities WHERE template_id=? AND act_id=?),is_custom=0,"
        "manual_dur=NULL WHERE project_id=? AND act_id=?",
        template_id, act_id, project_id, act_id));
    // This needs its own statement: the right-hand sides of an UPDATE see the row as it was
    // before, so within the previous one orig_name=name would have stored the custom activity's
    // name.
    ORVEL_TRY(sql::execute(db,
                           "UPDATE prj_activities SET orig_name=name,orig_department=department,"
                           "orig_executor=executor WHERE project_id=? AND act_id=?",
                           project_id, act_id));
  }
  // Both directions go, including links made after the activity was added, whatever their origin.
  // The cleanup runs for a refilled slot too, which would otherwise keep the removed activity's
  // links, progress and codes.
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_relations WHERE project_id=? AND (pred=? OR succ=?)",
                         project_id, act_id, act_id));
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_progress WHERE project_id=? AND act_id=?", project_id,
                         act_id));
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_act_codes WHERE project_id=? AND act_id=?",
                         project_id, act_id));
  // A payment outlives the activity that triggered it; it merely loses the reference.
  ORVEL_TRY(sql::execute(
      db, "UPDATE prj_payments SET trigger_act=NULL WHERE project_id=? AND trigger_act=?",
      project_id, act_id));
  ORVEL_TRY(tx.commit());
  return audit(db, std::nullopt, "remove_activity", "activity", entity_id(project_id, act_id), "");
}

}  // namespace orvel
