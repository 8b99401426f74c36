/*
 * Exercises the custom activity operations against a fixture database and compares whole rows and
 * exact error texts. Each test builds its own database, and the numbering test one per case, so
 * ids and audit entries start from a known state. The helpers rows and cell return query results
 * as text, with columns joined by | and rows by ;, which is why the expected values are long
 * strings. Tables of cases run in order on a shared database where refusals must leave no trace.
 */
#include "store/custom_activities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "store/edits_testing.h"

namespace orvel {
namespace {

using namespace testing_edits;

// The smallest request that passes validation: no mask, links, department, executor or floor, so
// the defaults apply unless a test sets them. The duration of 3 shows up as 3.000000 in the
// expected rows.
NewActivity activity(const char* name, const char* wbs = "P1") {
  NewActivity a;
  a.name = name;
  a.wbs = wbs;
  a.dur = 3;
  return a;
}

// Selects by id without a project, and puts the id into the SQL as it is, so it suits plain ids
// that occur in one project. The column order here fixes the order of the expected strings.
std::string act_row(sql::Connection& db, const std::string& id) {
  return rows(db,
              "SELECT seq,name,kind,wbs,department,floor,executor,dur_default,scales,mask,"
              "keep_until_phase,cancelled,slot,p6_task_id,p6_wbs_id,wbs_order,is_custom,"
              "orig_name,orig_department,orig_executor FROM prj_activities WHERE act_id='" +
                  id + "'");
}

TEST(ActivitySlotState, ReadsRowsOfLiveProjectsOnly) {
  auto db = fixture_db();
  auto s = activity_slot_state(db, kProject, "N001");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->seq, 50);
  EXPECT_TRUE(s->slot);
  EXPECT_FALSE(s->cancelled);
  // Ids match exactly: a leading space or a lower-case letter makes another id. An existing id
  // asked for under project 2 is absent as well, with the same text.
  struct Case {
    std::int64_t project;
    const char* id;
  } absent[] = {{kProject, " A100"}, {kProject, "a100"}, {2, "A100"}};
  for (const Case& c : absent) {
    auto r = activity_slot_state(db, c.project, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "النشاط «" + std::string(c.id) + "» غير موجود في المشروع");
  }
  // Removal only stamps the project; the activity rows are still in their table, so this fails
  // unless the lookup checks deleted_at.
  run(db, "UPDATE projects SET deleted_at=datetime('now') WHERE id=1");
  EXPECT_FALSE(activity_slot_state(db, kProject, "A100"));
}

// Each case breaks one rule and keeps the rest valid, so the error text shows which check
// answered. The last two cover loops: an activity counts as reaching itself, and A100 leads to
// A300 in the fixture.
TEST(InsertCustomActivity, ValidationCases) {
  auto db = fixture_db();
  struct Case {
    const char* name;
    double dur;
    std::optional<std::string> mask;
    const char* wbs;
    std::optional<std::string> after, before;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"  \t ", 1, {}, "P1", {}, {}, "أدخل اسم النشاط"},
      {"X", -1, {}, "P1", {}, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً"},
      {"X", 3650.5, {}, "P1", {}, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً"},
      {"X", 2.5, {}, "P1", {}, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً"},
      {"X", std::nan(""), {}, "P1", {}, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650 يوماً"},
      {"X", 1, "000000000", "P1", {}, {}, "اختيار «يُطبَّق على» غير صحيح"},
      {"X", 1, "11111111", "P1", {}, {}, "اختيار «يُطبَّق على» غير صحيح"},
      {"X", 1, "11111111x", "P1", {}, {}, "اختيار «يُطبَّق على» غير صحيح"},
      {"X", 1, {}, "P7", {}, {}, "هذه المرحلة غير موجودة"},
      {"X", 1, {}, " P1", {}, {}, "هذه المرحلة غير موجودة"},
      {"X", 1, {}, "P1", "Z9", {}, "النشاط «Z9» غير موجود في المشروع"},
      {"X", 1, {}, "P1", {}, "Z9", "النشاط «Z9» غير موجود في المشروع"},
      {"X", 1, {}, "P1", "A200", "A200", "A200 يأتي قبل A200 — هذا يُنشئ حلقة مغلقة"},
      {"X", 1, {}, "P1", "A300", "A100", "A100 يأتي قبل A300 — هذا يُنشئ حلقة مغلقة"},
  };
  for (const Case& c : cases) {
    NewActivity a = activity(c.name, c.wbs);
    a.dur = c.dur;
    a.mask = c.mask;
    a.after = c.after;
    a.before = c.before;
    auto r = insert_custom_activity(db, kProject, a);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // All the refusals above ran on one database, so a single count shows that none of them left a
  // custom row behind.
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_activities WHERE is_custom=1"), "0");
  // Both ends of the duration range are included: 0 and 3650 days are accepted.
  for (double dur : {0.0, 3650.0}) {
    NewActivity a = activity("Edge");
    a.dur = dur;
    EXPECT_TRUE(insert_custom_activity(db, kProject, a)) << dur;
  }
}

// Follows three inserts in a row: two take the fixture's slots N001 and N002, the third finds none
// and gets a new row. The padded name and department are stored trimmed, and the blank executor
// becomes NULL.
TEST(InsertCustomActivity, TakesTheFirstFreeSlotThenNewIds) {
  auto db = fixture_db();
  NewActivity a = activity("  Pergola ");
  a.department = " Steel ";
  a.executor = "  ";
  a.mask = "111000111";
  a.after = "A100";
  a.before = "A200";
  auto id = insert_custom_activity(db, kProject, a);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "N001");
  // Same id, seq and P6 task id; the phase's facts; the labels remembered.
  EXPECT_EQ(act_row(db, "N001"),
            "50|Pergola|Task|P1|Steel|GF|NULL|3.000000|0|111000111|1.500000|0|0|1004|1|1|1|"
            "Pergola|Steel|NULL");
  // The new links get numbers 5 and 6. Their mask is all ones although the activity's own is
  // 111000111: the activity's mask is not passed on to its links.
  EXPECT_EQ(rows(db,
                 "SELECT seq,pred,succ,kind,lag,mask,roof_cond,disabled,origin FROM "
                 "prj_relations WHERE seq>4 ORDER BY seq"),
            "5|A100|N001|FS|0|111111111||0|custom;6|N001|A200|FS|0|111111111||0|custom");
  EXPECT_EQ(rows(db, "SELECT user_id,action,entity,entity_id,details FROM audit_log"),
            "NULL|add_activity|activity|1/N001|Pergola");

  ASSERT_EQ(*insert_custom_activity(db, kProject, activity("Second")), "N002");
  // No slot left: the next number after the highest N id, as a new row just
  // before the project's last position.
  auto third = insert_custom_activity(db, kProject, activity("Third", "P3"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, "N003");
  // The floor is an empty text between the bars, not NULL, because phase_facts turns a missing
  // floor into an empty string.
  EXPECT_EQ(act_row(db, "N003"),
            "99|Third|Task Dependent|P3|NULL||NULL|3.000000|0|111111111|3.000000|0|0|NULL|3|3|1|"
            "Third|NULL|NULL");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_relations WHERE seq>6"), "0");
}

// With N001 and N002 present the next id is N003. N12a counts as 12 and leads to N013, while Nx
// has no digit after the N and changes nothing. N999 shows that the width grows past three digits.
TEST(InsertCustomActivity, NewIdNumbering) {
  struct Case {
    const char* existing;  // an extra N-id row, or nullptr
    const char* expected;
  } cases[] = {
      {nullptr, "N003"}, {"N047", "N048"}, {"N999", "N1000"}, {"N12a", "N013"}, {"Nx", "N003"}};
  for (const Case& c : cases) {
    auto db = fixture_db();
    // Clearing the flag leaves the ids N001 and N002 in place but offers no free slot, which
    // forces the new-row path.
    run(db, "UPDATE prj_activities SET slot=0 WHERE slot=1");
    if (c.existing)
      run(db, ("INSERT INTO prj_activities(project_id,seq,act_id,name,dur_default,scales,mask,"
               "keep_until_phase,roof_only,cancelled,slot) VALUES (1,70,'" +
               std::string(c.existing) + "','x',1,0,'111111111',1,0,0,0)")
                  .c_str());
    auto id = insert_custom_activity(db, kProject, activity("New"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, c.expected) << (c.existing ? c.existing : "none");
  }
  auto db = fixture_db();
  // Without any N row the maximum falls back to 0, so numbering starts at N001.
  run(db, "DELETE FROM prj_activities WHERE act_id GLOB 'N*'");
  EXPECT_EQ(*insert_custom_activity(db, kProject, activity("New")), "N001");
}

// Moving A999 to 40 makes the project and phase P2 end at the same number. The new row must then
// get min(40, 40 - 1) = 39, leaving A999 last.
TEST(InsertCustomActivity, NeverTakesTheLastPosition) {
  auto db = fixture_db();
  run(db,
      "DELETE FROM prj_activities WHERE slot=1;"
      "UPDATE prj_activities SET seq=40 WHERE act_id='A999'");  // phase P2 ends at 40 too
  auto id = insert_custom_activity(db, kProject, activity("Late", "P2"));
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(cell(db, "SELECT seq FROM prj_activities WHERE act_id='" + *id + "'"), "39");
}

TEST(UpdateActivityLabels, EditAndReset) {
  auto db = fixture_db();
  // A space and a tab trim to nothing and the executor is absent, so no label is left to change
  // and the call is refused.
  auto r = update_activity_labels(db, kProject, "A100", " ", "\t", std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "لم يتغير شيء");
  ASSERT_TRUE(
      update_activity_labels(db, kProject, "A100", " Digging ", std::nullopt, " Crew Z ", false));
  // The blank department stays Civil, and the originals Dig and Crew A survive the edit; the reset
  // below depends on them.
  EXPECT_EQ(rows(db,
                 "SELECT name,department,executor,orig_name,orig_executor FROM prj_activities "
                 "WHERE act_id='A100'"),
            "Digging|Civil|Crew Z|Dig|Crew A");
  ASSERT_TRUE(update_activity_labels(db, kProject, "A100", "ignored", {}, {}, true));
  EXPECT_EQ(rows(db, "SELECT name,department,executor FROM prj_activities WHERE act_id='A100'"),
            "Dig|Civil|Crew A");
  r = update_activity_labels(db, kProject, "Z1", "x", {}, {}, false);
  EXPECT_EQ(r.error(), "النشاط «Z1» غير موجود في المشروع");
  // Label edits and resets write no audit entry, unlike adding, cancelling and removing.
  EXPECT_EQ(cell(db, "SELECT count(*) FROM audit_log"), "0");
}

// The order of the cases matters: A200 is cancelled twice and then restored, and the audit log is
// compared as a sequence. The first activity may not be cancelled, yet restoring it is accepted.
TEST(SetActivityCancelled, FirstLastAndSlotRules) {
  auto db = fixture_db();
  struct Case {
    const char* id;
    bool cancel;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"A000", true, "لا يمكن إلغاء أول نشاط أو آخر نشاط في المشروع"},
      {"A999", true, "لا يمكن إلغاء أول نشاط أو آخر نشاط في المشروع"},
      {"A000", false, nullptr},
      {"N001", true, "هذه خانة فارغة لنشاط جديد، وليست نشاطاً"},
      {"N001", false, "هذه خانة فارغة لنشاط جديد، وليست نشاطاً"},
      {"Z1", true, "النشاط «Z1» غير موجود في المشروع"},
      {"A200", true, nullptr},
      {"A200", true, nullptr},
      {"A200", false, nullptr},
  };
  for (const Case& c : cases) {
    auto r = set_activity_cancelled(db, kProject, c.id, c.cancel);
    if (c.error) {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << c.id << ": " << r.error();
    }
  }
  EXPECT_EQ(cell(db, "SELECT cancelled FROM prj_activities WHERE act_id='A200'"), "0");
  // Four accepted cases give four entries, the repeated cancel included; the refused ones add
  // none.
  EXPECT_EQ(rows(db, "SELECT action,entity_id,details FROM audit_log ORDER BY id"),
            "restore|1/A000|;cancel|1/A200|;cancel|1/A200|;restore|1/A200|");
}

TEST(DeleteCustomActivity, TakenSlotBecomesAnEmptySlotAgain) {
  auto db = fixture_db();
  NewActivity a = activity("Pergola");
  a.after = "A100";
  auto id = insert_custom_activity(db, kProject, a);
  ASSERT_TRUE(id);
  // Gives N001 something in each place that removal must clean: a manual duration, progress, a
  // code, a link of another origin and a payment trigger. The payment on A100 is the control that
  // must stay untouched.
  run(db,
      "UPDATE prj_activities SET manual_dur=7 WHERE act_id='N001';"
      "INSERT INTO prj_progress(project_id,act_id,pct) VALUES (1,'N001',0.5);"
      "INSERT INTO prj_act_codes(project_id,act_id,code) VALUES (1,'N001','X-1');"
      "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,mask,disabled,origin) "
      "VALUES (1,9,'N001','A999','FS','111111111',1,'changed');"
      "INSERT INTO prj_payments(project_id,seq,party_seq,name,trigger_act) "
      "VALUES (1,1,1,'First','N001'),(1,2,1,'Other','A100')");
  ASSERT_TRUE(delete_custom_activity(db, kProject, "N001"));
  // The row is back to its template content, including phase P9 and the slot flag, while seq 50 is
  // the position it held all along. The remembered labels are the slot's again, not Pergola's.
  EXPECT_EQ(act_row(db, "N001"),
            "50|Empty slot 1|Task|P9|NULL|NULL|NULL|1.000000|0|000000000|9.000000|0|1|1004|9|9|0|"
            "Empty slot 1|NULL|NULL");
  EXPECT_EQ(cell(db, "SELECT manual_dur FROM prj_activities WHERE act_id='N001'"), "NULL");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_relations WHERE 'N001' IN (pred,succ)"), "0");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_progress"), "0");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_act_codes"), "0");
  EXPECT_EQ(rows(db, "SELECT seq,trigger_act FROM prj_payments ORDER BY seq"), "1|NULL;2|A100");
  EXPECT_EQ(cell(db, "SELECT action||' '||entity_id FROM audit_log ORDER BY id DESC"),
            "remove_activity 1/N001");

  // The refilled row has is_custom 0, so it now counts as a template row and a second removal is
  // refused.
  auto again = delete_custom_activity(db, kProject, "N001");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "«N001» من القالب ولا يُحذف — استخدم «إلغاء نشاط» بدلاً من ذلك");
}

// With the slot flags cleared, the insert creates an id that the template does not have, so
// removal deletes the row outright instead of refilling it.
TEST(DeleteCustomActivity, NewRowIsDeletedAndTemplateRowsRefused) {
  auto db = fixture_db();
  run(db, "UPDATE prj_activities SET slot=0 WHERE slot=1");
  auto id = insert_custom_activity(db, kProject, activity("Extra"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(delete_custom_activity(db, kProject, *id));
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_activities WHERE act_id='" + *id + "'"), "0");
  struct Case {
    std::int64_t project;
    const char* id;
    const char* error;
  } cases[] = {
      {kProject, "A100", "«A100» من القالب ولا يُحذف — استخدم «إلغاء نشاط» بدلاً من ذلك"},
      {kProject, *id == "N003" ? "N003" : "?", "النشاط «N003» غير موجود في المشروع"},
      {2, "A100", "النشاط «A100» غير موجود في المشروع"},
  };
  for (const Case& c : cases) {
    auto r = delete_custom_activity(db, c.project, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace orvel
