/*
 * Tests the writing side of scratch projects: creating a project, the guard on its kind, and
 * checking, adding, renaming, deleting and resizing activities. Most tests build on the project
 * that ScratchDb creates, act through the store functions, then read the tables back with SQL.
 * Refusals are compared by their exact message, and in two tests a dump of the whole database
 * shows that a refused call wrote nothing. Tests that need stored results call
 * recalc_project_results first.
 */
#include "store/scratch.h"

#include <gtest/gtest.h>

#include <string>

#include "store/scratch_testing.h"

namespace orvel {
namespace {

using testing_support::ScratchDb;

class Scratch : public ScratchDb {
 protected:
  // Packs one stored activity into a single text to compare, with NULL shown as ∅, or as -1 for
  // cons_start. The duration keeps three characters of its printed form, so 5 gives "5.0" but 15
  // would give "15."; use it with one-digit durations. A failed query returns its error text,
  // which then shows up in the failed comparison.
  std::string row(const std::string& id) {
    auto r = sql::query_row(db,
                            "SELECT name, COALESCE(department,'∅'), dur_default, act_type, "
                            "COALESCE(notes,'∅'), COALESCE(cons_start,-1), seq, wbs, mask, "
                            "is_custom FROM prj_activities WHERE project_id=? AND act_id=?",
                            project, id);
    if (!r) return r.error();
    return *r->text(0) + "|" + *r->text(1) + "|" + std::to_string(*r->f64(2)).substr(0, 3) + "|" +
           *r->text(3) + "|" + *r->text(4) + "|" + std::to_string(*r->i64(5)) + "|" +
           std::to_string(*r->i64(6)) + "|" + *r->text(7) + "|" + *r->text(8) + "|" +
           std::to_string(*r->i64(9));
  }
};

TEST_F(Scratch, CreationChecksBeforeWriting) {
  auto defaults = default_template_and_calendar(db);
  ASSERT_TRUE(defaults);
  const std::int64_t calendar = defaults->calendar_id;
  auto in = [](std::string code, std::int64_t start, std::optional<std::int64_t> target) {
    NewScratchInput i;
    i.code = std::move(code);
    i.name = "مشروع";
    i.start = start;
    i.target = target;
    return i;
  };
  // Taken before the refused calls and compared after them, so a check that ran after a write
  // would show as a difference.
  const std::string before = testing::database_dump(db);
  const struct {
    NewScratchInput input;
    std::string error;
  } refused[] = {
      {in("   ", 46000, std::nullopt), "رقم المشروع واسمه مطلوبان"},
      {in("X", 46000, 46000), "تاريخ النهاية التعاقدي يجب أن يكون بعد تاريخ البداية"},
      {in("S-1", 46000, std::nullopt), "رقم المشروع S-1 مستخدم من قبل"},
      // Days the engine cannot schedule are never stored.
      {in("X", 3000000, std::nullopt), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {in("X", 46000, 3000000), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
  };
  // The target must lie strictly after the start: 46000 against 46000 is refused, while the
  // accepted input below uses 46001. S-1 is taken because the fixture has already created it.
  for (const auto& c : refused)
    EXPECT_EQ(error_of(insert_scratch_project(db, c.input, calendar)), c.error) << c.input.code;
  EXPECT_EQ(testing::database_dump(db), before);

  // The spaces around the code are trimmed before it is stored, so the row reads S-2.
  NewScratchInput good = in("  S-2  ", 46000, 46001);
  good.client = "";
  auto id = insert_scratch_project(db, good, calendar);
  ASSERT_TRUE(id) << id.error();
  auto r = sql::query_row(db,
                          "SELECT code, client, kind, model_idx, target_date, template_id FROM "
                          "projects WHERE id=?",
                          *id);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->text(0), "S-2");
  EXPECT_EQ(*r->text(1), "");  // as sent: empty, not NULL
  EXPECT_EQ(*r->text(2), "scratch");
  EXPECT_EQ(*r->i64(3), 1);
  EXPECT_EQ(*r->i64(4), 46001);
  EXPECT_EQ(*r->i64(5), defaults->template_id);
  // Creation also leaves one audit row, with the new id as text and no user.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='create' AND details='scratch' "
                  "AND user_id IS NULL AND entity_id='" +
                  std::to_string(*id) + "'"),
            1);
}

// The guard lets a project through by its stored kind and reports two different errors: wrong
// kind, and not found.
TEST_F(Scratch, TheGuardTakesOnlyScratchProjects) {
  EXPECT_TRUE(require_scratch_project(db, project));
  EXPECT_EQ(error_of(require_scratch_project(db, add_project("T-1"))),
            "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");
  const std::int64_t other = new_scratch("S-2");
  // With check constraints ignored the update can store any text as kind. "Scratch" with a capital
  // is then refused, so the comparison is exact.
  ASSERT_TRUE(db.exec("PRAGMA ignore_check_constraints=ON"));
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET kind='Scratch' WHERE id=?", other));
  EXPECT_EQ(error_of(require_scratch_project(db, other)),
            "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");
  // A row with deleted_at set counts as missing, even though its kind is still scratch.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=?", project));
  EXPECT_EQ(error_of(require_scratch_project(db, project)), "المشروع غير موجود");
}

// Needs no database: validate_scratch_activity works on the input alone. An empty expected error
// means that the input is accepted.
TEST(ScratchActivityCheck, RecordsAreCheckedInOrder) {
  auto in = [](std::string id, std::string type, std::int64_t dur) {
    ScratchActivityInput i;
    i.act_id = std::move(id);
    i.name = "اسم";
    i.act_type = std::move(type);
    i.dur = dur;
    return i;
  };
  // Twenty Arabic letters take 40 bytes in UTF-8, so this id passes only if the limit of 20 counts
  // characters and not bytes.
  std::string arabic20;
  for (int i = 0; i < 20; ++i) arabic20 += "ب";
  const struct {
    ScratchActivityInput input;
    std::string error;
  } cases[] = {
      {in("  ", "task", 1), "رقم النشاط (Activity ID) مطلوب"},
      {in(std::string(21, 'a'), "task", 1),
       "رقم النشاط «" + std::string(21, 'a') + "» غير صالح: حروف وأرقام و - و _ فقط، حتى 20 حرفاً"},
      {in("A 1", "task", 1), "رقم النشاط «A 1» غير صالح: حروف وأرقام و - و _ فقط، حتى 20 حرفاً"},
      {in("A.1", "task", 1), "رقم النشاط «A.1» غير صالح: حروف وأرقام و - و _ فقط، حتى 20 حرفاً"},
      {in(std::string(20, 'a'), "task", 1), ""},
      {in(arabic20, "task", 1), ""},
      {in("١٢-_x", "task", 1), ""},
      {in("A", "Task", 1), "نوع نشاط غير معروف: Task"},
      {in("A", " task", 1), "نوع نشاط غير معروف:  task"},
      {in("A", "task", 3651), "المدة يجب أن تكون بين 0 و3650 يوم عمل"},
      {in("A", "task", -1), "المدة يجب أن تكون بين 0 و3650 يوم عمل"},
      {in("A", "task", 3650), ""},
      {in("A", "start_ms", -15), ""},
  };
  // The duration range 0 to 3650 includes both ends and binds tasks: -1 is refused for a task,
  // while a start milestone with -15 passes. The type is matched exactly, so neither a capital
  // letter nor a leading space is forgiven.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(validate_scratch_activity(c.input)), c.error) << c.input.act_id;
  ScratchActivityInput blank = in("A", "task", 1);
  blank.name = " ";
  EXPECT_EQ(error_of(validate_scratch_activity(blank)), "اسم النشاط مطلوب");
  // The checked copy differs from the input: the id loses its outer spaces, and the milestone's 15
  // days become 0. Callers that store an activity need the returned record, not the one they
  // passed in.
  ScratchActivityInput milestone = in(" A-1 ", "finish_ms", 15);
  auto checked = validate_scratch_activity(milestone);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->act_id, "A-1");
  EXPECT_EQ(checked->dur, 0);
  // A not-before day outside the engine's range.
  milestone.cons_start = 3000000;
  EXPECT_EQ(error_of(validate_scratch_activity(milestone)),
            "التاريخ خارج النطاق المدعوم: 10113-09-19");
}

// Follows an added activity into its row: trimmed texts, defaults, the next seq, and the refusals
// for a used id, a foreign node and a project of another kind.
TEST_F(Scratch, AddsActivitiesAfterTheLastOne) {
  const std::int64_t n = node(std::nullopt, "أ");
  // input builds the name from the untrimmed id, so the stored name keeps the inner spaces and
  // loses only the last one. A department of blanks becomes NULL, while the notes are trimmed.
  ScratchActivityInput a = input("  A-1 ", n, 5);
  a.department = "   ";
  a.notes = "  ملاحظة ";
  a.cons_start = 46040;
  auto id = add_scratch_activity(db, project, a);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "A-1");
  EXPECT_EQ(row("A-1"), "نشاط   A-1|∅|5.0|task|ملاحظة|46040|1||111111111|1");
  // The 15 days given for this milestone are stored as 0.
  activity("M", n, 15, "start_ms");
  EXPECT_EQ(row("M"), "نشاط M|∅|0.0|start_ms|∅|-1|2||111111111|1");

  EXPECT_EQ(error_of(add_scratch_activity(db, project, input("A-1", n, 1))),
            "رقم النشاط «A-1» مستخدم من قبل في المشروع");
  EXPECT_EQ(error_of(add_scratch_activity(db, project, input("Z", 4242, 1))),
            "اختر عنصر WBS للنشاط");
  // A node of another project is no node of this one.
  const std::int64_t other = new_scratch("S-2");
  // This node exists, but under S-2; the refusal shows that the node is looked up within the
  // project and not by id alone.
  auto foreign = insert_wbs_node(db, other, std::nullopt, "x", std::nullopt);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(error_of(add_scratch_activity(db, project, input("Z", *foreign, 1))),
            "اختر عنصر WBS للنشاط");
  EXPECT_EQ(error_of(add_scratch_activity(db, add_project("T-1"), input("Z", n, 1))),
            "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");

  // The highest seq deleted: the next activity takes it again.
  ASSERT_TRUE(delete_scratch_activity(db, project, "M"));
  activity("N", n, 1);
  EXPECT_EQ(count("SELECT seq FROM prj_activities WHERE act_id='N'"), 2);
}

// Builds a record of each kind that names A1, renames the activity, then checks which records
// follow the new id, which are dropped and which stay.
TEST_F(Scratch, ANewIdTravelsToEveryRowNamingTheActivity) {
  const std::int64_t n = node(std::nullopt, "أ");
  activity("A1", n, 2);
  activity("B", n, 2);
  activity("C", n, 2);
  link("A1", "B");
  link("C", "A1");
  // Gives A1 a stored result, which the checks below need: it must survive an update under the
  // same id and vanish after a rename.
  ASSERT_TRUE(recalc_project_results(db, project));
  records_naming("A1");
  ASSERT_TRUE(sql::execute(db, "INSERT INTO prj_baselines(id,project_id,name) VALUES (9,?,'أساس')",
                           project));
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) "
                           "VALUES (9,'A1',46030,46031,2)"));

  // Taken by another activity: refused, nothing changes.
  const std::string before = testing::database_dump(db);
  // Two different refusals: B belongs to another activity, and Q, as the activity to update, does
  // not exist.
  EXPECT_EQ(error_of(update_scratch_activity(db, project, "A1", input("B", n, 2))),
            "رقم النشاط «B» مستخدم من قبل في المشروع");
  EXPECT_EQ(error_of(update_scratch_activity(db, project, "Q", input("Q", n, 2))),
            "النشاط «Q» غير موجود في المشروع");
  EXPECT_EQ(testing::database_dump(db), before);

  // The same id again keeps the stored result.
  ASSERT_TRUE(update_scratch_activity(db, project, "A1", input("A1", n, 4)));
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE act_id='A1'"), 1);

  // The new id is trimmed before use and returned, so a caller can go on with the id that was
  // stored.
  auto renamed = update_scratch_activity(db, project, "A1", input(" A2 ", n, 4));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "A2");
  EXPECT_EQ(count("SELECT count(*) FROM prj_relations WHERE pred='A2' AND succ='B'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM prj_relations WHERE pred='C' AND succ='A2'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM prj_progress WHERE act_id='A2'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM prj_act_codes WHERE act_id='A2'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM prj_payments WHERE trigger_act='A2'"), 1);
  // Stored results are removed on a rename, not carried over: neither id has one until the project
  // is calculated again.
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE act_id IN ('A1','A2')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities WHERE act_id='A1'"), 0);
  // A baseline keeps what was planned under the old id.
  EXPECT_EQ(count("SELECT count(*) FROM prj_baseline_rows WHERE act_id='A1'"), 1);
}

// Puts A at both ends of links, gives it a result and the records that name it, then deletes it.
TEST_F(Scratch, DeletingTakesItsLinksProgressAndTriggers) {
  const std::int64_t n = node(std::nullopt, "أ");
  activity("A", n, 2);
  activity("B", n, 2);
  link("A", "B");
  // A disabled link goes as well.
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                           "disabled,origin) VALUES (?,9,'B','A','SS',0,'',1,'custom')",
                           project));
  ASSERT_TRUE(recalc_project_results(db, project));
  records_naming("A");
  // An unknown id is an error, not a deletion that silently does nothing.
  EXPECT_EQ(error_of(delete_scratch_activity(db, project, "Z")), "النشاط «Z» غير موجود في المشروع");
  ASSERT_TRUE(delete_scratch_activity(db, project, "A"));
  // Both links touch A, once as predecessor and once as successor, so the table must end up empty.
  EXPECT_EQ(count("SELECT count(*) FROM prj_relations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE act_id='A'"), 0);
  // The payment itself is kept and only its trigger is cleared, so deleting an activity does not
  // lose a payment.
  EXPECT_EQ(count("SELECT count(*) FROM prj_payments WHERE trigger_act IS NULL"), 1);
}

// Resizing turns a wanted finish day into a duration in working days, counted from the stored
// start with both end days included.
TEST_F(Scratch, ResizingCountsWorkingDaysFromTheComputedStart) {
  const std::int64_t n = node(std::nullopt, "أ");
  activity("T", n, 5);
  activity("M", n, 0, "finish_ms");
  // No results exist yet, so the task has no start to count from. The milestone and the unknown id
  // get their own errors even now, so those checks come before the start is needed.
  EXPECT_EQ(error_of(resize_scratch_activity(db, project, "T", 46100)), "احسب المشروع أولاً");
  EXPECT_EQ(error_of(resize_scratch_activity(db, project, "M", 46100)),
            "المعلم مدته صفر — لا يمكن تغيير مدته");
  EXPECT_EQ(error_of(resize_scratch_activity(db, project, "Q", 46100)),
            "النشاط «Q» غير موجود في المشروع");
  ASSERT_TRUE(recalc_project_results(db, project));
  // Read once before the loop: each case counts from this same start, with no calculation in
  // between.
  auto start = sql::query_i64(db, "SELECT start FROM prj_results WHERE act_id='T'");
  ASSERT_TRUE(start);
  // The test calendar rests on Fridays only: seven days hold one Friday.
  const struct {
    std::int64_t finish, dur;
  } cases[] = {{*start, 1}, {*start - 30, 1}, {*start + 6, 6}, {*start + 100000, 3650}};
  // A finish on the start day gives 1, and one 30 days earlier is raised to 1 as well. Start plus
  // 6 spans seven days less one Friday, so 6. A finish 100000 days away is capped at 3650, the
  // longest duration a task may have.
  for (const auto& c : cases) {
    auto dur = resize_scratch_activity(db, project, "T", c.finish);
    ASSERT_TRUE(dur) << dur.error();
    EXPECT_EQ(*dur, c.dur) << c.finish - *start;
  }
  // The last case's duration is written to the activity, not just returned.
  EXPECT_EQ(count("SELECT CAST(dur_default AS INTEGER) FROM prj_activities WHERE act_id='T'"),
            3650);
}

}  // namespace
}  // namespace orvel
