/*
 * Creates projects of kind scratch and adds, changes, deletes and resizes their activities in the
 * SQLite store. Each activity operation starts with the project guard, and those on an existing
 * activity then check that it exists. Adding and updating share one set of field checks, run
 * before the first write. Links, progress, results, codes and payments refer to an activity by its
 * text id, so a rename or deletion changes those tables in the same transaction as the activity
 * row.
 */
#include "store/scratch.h"

#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "engine/calendar.h"
#include "store/calendar_load.h"
#include "store/projects.h"
#include "store/result_figures.h"

namespace orvel {
namespace {

// Begins with the closing quotation mark that id_taken leaves open, so it only reads properly
// right after an id.
constexpr const char* kIdTaken = "» مستخدم من قبل في المشروع";

std::string id_taken(std::string_view id) {
  // A direction control inside the id could reorder the right-to-left text around it, hence the
  // escaping.
  return "رقم النشاط «" + escape_direction_controls(id) + kIdTaken;
}

// The text trimmed; none when missing or blank.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  // Missing and blank text both end as none, so the optional columns hold a single form of
  // absence.
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only an absent row gets the text naming the activity; any other database error passes on
// unchanged, so a failed query is not reported as a missing activity.
Status require_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                std::string_view act_id) {
  auto row = sql::query_row(db, "SELECT 1 FROM prj_activities WHERE project_id=? AND act_id=?",
                            project_id, act_id);
  if (row) return ok();
  if (row.error() == sql::kNoRows)
    return fail("النشاط «" + escape_direction_controls(act_id) + "» غير موجود في المشروع");
  return fail(std::move(row).error());
}

// The query matches node and project together, so a node of another project's tree is refused just
// like one that does not exist.
Status require_wbs_node(sql::Connection& db, std::int64_t project_id, std::int64_t node_id) {
  auto row =
      sql::query_row(db, "SELECT id FROM prj_wbs WHERE id=? AND project_id=?", node_id, project_id);
  if (row) return ok();
  if (row.error() == sql::kNoRows) return fail("اختر عنصر WBS للنشاط");
  return fail(std::move(row).error());
}

// The limit counts characters, not bytes: twenty Arabic letters take 40 bytes in UTF-8 and still
// pass. An empty id passes too, so the caller has to refuse it first.
bool valid_activity_id(std::string_view id) {
  if (count_chars(id) > kScratchIdMaxChars) return false;
  std::size_t pos = 0;
  while (pos < id.size()) {
    // next_char moves pos past the character it reads, which is what ends the loop.
    const char32_t c = next_char(id, pos);
    if (!is_alphanumeric(c) && c != U'-' && c != U'_') return false;
  }
  return true;
}

}  // namespace

Status require_scratch_project(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  if (kind != "scratch") return fail("هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");
  return ok();
}

Result<std::int64_t> insert_scratch_project(sql::Connection& db, const NewScratchInput& input,
                                            std::int64_t calendar_id) {
  const std::string code(trim(input.code));
  const std::string name(trim(input.name));
  if (code.empty() || name.empty()) return fail("رقم المشروع واسمه مطلوبان");
  ORVEL_TRY(check_project_code_and_name(code, name));
  // The finish must be strictly later: with start 46030, a target of 46030 is refused and 46031
  // passes.
  if (input.target && *input.target <= input.start)
    return fail("تاريخ النهاية التعاقدي يجب أن يكون بعد تاريخ البداية");
  // Days the engine cannot schedule are refused here: stored, they would
  // make every later calculation of the project fail.
  ORVEL_TRY(check_day(input.start));
  if (input.target) ORVEL_TRY(check_day(*input.target));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // The project records both the id and the version of the published template with the highest id.
  // Without such a template the creation stops before any row is written.
  std::int64_t template_id = 0;
  std::int64_t template_version = 0;
  {
    auto row = sql::query_row(db,
                              "SELECT id, version FROM templates WHERE status='published' "
                              "ORDER BY id DESC LIMIT 1");
    if (!row || !row->i64(0) || !row->i64(1)) return fail("لا يوجد قالب منشور في قاعدة البيانات");
    template_id = *row->i64(0);
    template_version = *row->i64(1);
  }
  // The lowest model index fills the column; compute_scratch_schedule does not read it.
  ORVEL_ASSIGN(std::int64_t model_idx, sql::query_i64(db, "SELECT MIN(idx) FROM models"));
  auto inserted = sql::execute(db,
                               "INSERT INTO projects(code,name,client,kind,model_idx,start_date,"
                               "target_date,calendar_id,template_id,template_version) "
                               "VALUES (?,?,?,'scratch',?,?,?,?,?,?)",
                               code, name, input.client, model_idx, input.start, input.target,
                               calendar_id, template_id, template_version);
  if (!inserted) return fail(project_insert_error(code, inserted.error()));
  // Read before the audit insert, which can change the connection's last rowid.
  const std::int64_t id = db.last_insert_rowid();
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO audit_log(action,entity,entity_id,details) "
                         "VALUES ('create','project',?,'scratch')",
                         std::to_string(id)));
  ORVEL_TRY(tx.commit());
  return id;
}

Result<CheckedScratchActivity> validate_scratch_activity(const ScratchActivityInput& input) {
  CheckedScratchActivity out;
  out.act_id = std::string(trim(input.act_id));
  // Has to come before valid_activity_id, which accepts an empty id.
  if (out.act_id.empty()) return fail("رقم النشاط (Activity ID) مطلوب");
  if (!valid_activity_id(out.act_id))
    return fail("رقم النشاط «" + escape_direction_controls(out.act_id) +
                "» غير صالح: حروف وأرقام و - و _ فقط، حتى " + std::to_string(kScratchIdMaxChars) +
                " حرفاً");
  out.name = std::string(trim(input.name));
  if (out.name.empty()) return fail("اسم النشاط مطلوب");
  // The type is compared exactly, without trimming, so a stray space or capital letter is refused.
  if (input.act_type != "task" && input.act_type != "start_ms" && input.act_type != "finish_ms")
    return fail("نوع نشاط غير معروف: " + escape_direction_controls(input.act_type));
  out.act_type = input.act_type;
  // Only a task's duration is checked and copied, with 0 and 3650 both allowed. A start_ms given 5
  // days is accepted and keeps the default 0.
  if (input.act_type == "task") {
    if (input.dur < 0 || input.dur > kScratchMaxDur)
      return fail("المدة يجب أن تكون بين 0 و" + std::to_string(kScratchMaxDur) + " يوم عمل");
    out.dur = input.dur;
  }
  // A not-before day the engine cannot schedule would make every later
  // calculation of the project fail.
  if (input.cons_start) ORVEL_TRY(check_day(*input.cons_start));
  return out;
}

Result<std::string> add_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                         const ScratchActivityInput& input) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_ASSIGN(CheckedScratchActivity a, validate_scratch_activity(input));
  ORVEL_TRY(require_wbs_node(db, project_id, input.wbs_node));
  // The subquery numbers the activity within the same statement: 1 in an empty project, 8 when the
  // highest seq is 7. Numbered parameters let ?1 serve both the row and that subquery.
  auto inserted = sql::execute(
      db,
      "INSERT INTO prj_activities(project_id,seq,act_id,name,wbs,department,dur_default,scales,"
      "mask,keep_until_phase,roof_only,cancelled,slot,is_custom,wbs_node,act_type,notes,"
      "cons_start) VALUES (?1,(SELECT COALESCE(MAX(seq),0)+1 FROM prj_activities WHERE "
      "project_id=?1),?2,?3,'',?4,?5,0,'111111111',999,0,0,0,1,?6,?7,?8,?9)",
      project_id, a.act_id, a.name, non_empty_trimmed(input.department), static_cast<double>(a.dur),
      input.wbs_node, a.act_type, non_empty_trimmed(input.notes), input.cons_start);
  if (!inserted) {
    // Uniqueness is left to the table's constraint, whose SQLite error text contains this word;
    // there is no separate lookup beforehand.
    if (inserted.error().find("UNIQUE") != std::string::npos) return fail(id_taken(a.act_id));
    return fail(std::move(inserted).error());
  }
  return a.act_id;
}

Result<std::string> update_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                            std::string_view act_id,
                                            const ScratchActivityInput& input) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_TRY(require_scratch_activity(db, project_id, act_id));
  ORVEL_ASSIGN(CheckedScratchActivity a, validate_scratch_activity(input));
  ORVEL_TRY(require_wbs_node(db, project_id, input.wbs_node));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // Compares the trimmed id, so an input of " A1 " for activity A1 is no rename and leaves the
  // other tables alone.
  if (a.act_id != act_id) {
    // Looked up before anything moves, so that a clash gets the id-taken text; the final UPDATE
    // would pass on the raw constraint error.
    auto taken = sql::query_row(db, "SELECT 1 FROM prj_activities WHERE project_id=? AND act_id=?",
                                project_id, a.act_id);
    if (taken) return fail(id_taken(a.act_id));
    if (taken.error() != sql::kNoRows) return fail(std::move(taken).error());
    // ?1 the new id, ?2 the old one, ?3 the project.
    for (const char* rename : {
             "UPDATE prj_relations SET pred=?1 WHERE project_id=?3 AND pred=?2",
             "UPDATE prj_relations SET succ=?1 WHERE project_id=?3 AND succ=?2",
             "UPDATE prj_progress SET act_id=?1 WHERE project_id=?3 AND act_id=?2",
             "UPDATE prj_act_codes SET act_id=?1 WHERE project_id=?3 AND act_id=?2",
             "UPDATE prj_payments SET trigger_act=?1 WHERE project_id=?3 AND trigger_act=?2",
             "DELETE FROM prj_results WHERE project_id=?3 AND act_id=?2",
         }) {
      ORVEL_TRY(sql::execute(db, rename, a.act_id, act_id, project_id));
    }
    ORVEL_TRY(forget_result_figures(db, project_id));  // a result row went
  }
  // The activity row still carries the old id at this point, so the WHERE uses act_id while the
  // SET writes a.act_id.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_activities SET act_id=?,name=?,department=?,dur_default=?,"
                         "wbs_node=?,act_type=?,notes=?,cons_start=? WHERE project_id=? AND "
                         "act_id=?",
                         a.act_id, a.name, non_empty_trimmed(input.department),
                         static_cast<double>(a.dur), input.wbs_node, a.act_type,
                         non_empty_trimmed(input.notes), input.cons_start, project_id, act_id));
  ORVEL_TRY(tx.commit());
  return a.act_id;
}

Status delete_scratch_activity(sql::Connection& db, std::int64_t project_id,
                               std::string_view act_id) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_TRY(require_scratch_activity(db, project_id, act_id));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // Deleting B from a chain A-B-C removes both links and does not join A to C. Payments are kept
  // and only lose their trigger.
  for (const char* statement : {
           "DELETE FROM prj_relations WHERE project_id=?1 AND (pred=?2 OR succ=?2)",
           "DELETE FROM prj_progress WHERE project_id=?1 AND act_id=?2",
           "DELETE FROM prj_results WHERE project_id=?1 AND act_id=?2",
           "DELETE FROM prj_act_codes WHERE project_id=?1 AND act_id=?2",
           "DELETE FROM prj_activities WHERE project_id=?1 AND act_id=?2",
           "UPDATE prj_payments SET trigger_act=NULL WHERE project_id=?1 AND trigger_act=?2",
       }) {
    ORVEL_TRY(sql::execute(db, statement, project_id, act_id));
  }
  ORVEL_TRY(forget_result_figures(db, project_id));  // its result row went
  return tx.commit();
}

// Combines three stored facts: the task's type, the project's calendar and the start from the last
// calculation. Only the duration is written. The result row stays as it is, so another resize
// before a recalculation counts from the same start.
Result<std::int64_t> resize_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                             std::string_view act_id, std::int64_t finish) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_TRY(require_scratch_activity(db, project_id, act_id));
  std::string act_type;
  std::int64_t calendar_id = 0;
  {
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db,
                                "SELECT a.act_type, p.calendar_id FROM prj_activities a JOIN "
                                "projects p ON p.id=a.project_id WHERE a.project_id=? AND "
                                "a.act_id=?",
                                project_id, act_id));
    ORVEL_TRY(sql::read_columns(row, act_type, calendar_id));
  }
  // Milestones are refused here because validate_scratch_activity keeps their duration at 0.
  if (act_type != "task") return fail("المعلم مدته صفر — لا يمكن تغيير مدته");
  std::int64_t start = 0;
  {
    // The start exists only once the project has been calculated; without a result row the user is
    // asked to calculate first.
    auto row = sql::query_row(db, "SELECT start FROM prj_results WHERE project_id=? AND act_id=?",
                              project_id, act_id);
    if (!row) {
      if (row.error() == sql::kNoRows) return fail("احسب المشروع أولاً");
      return fail(std::move(row).error());
    }
    ORVEL_READ(start, row->i64(0));
  }
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));
  const std::int64_t n = working_days(calendar, start, finish);
  // The clamp means the task may not end exactly on finish: a count of 12 is kept, 0 becomes 1 and
  // 4000 becomes 3650.
  const std::int64_t dur = std::clamp<std::int64_t>(n, 1, kScratchMaxDur);
  // The column holds a real, hence the cast; whole numbers in this range convert exactly, and
  // whole_days turns them back when the schedule is computed.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_activities SET dur_default=? WHERE project_id=? AND act_id=?",
                         static_cast<double>(dur), project_id, act_id));
  return dur;
}

}  // namespace orvel
