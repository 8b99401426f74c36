/*
 * Runs the progress commands on a test database and checks their answers, the stored rows, the
 * audit log and the undo label. Several refusals are checked against a dump taken beforehand, to
 * show that nothing was written. Dates are plain day numbers and progress is a fraction of 1.
 */
#include "app/cmd/progress.h"

#include "app/cmd/commands_testing.h"
#include "app/cmd/undo.h"
#include "store/qa.h"

namespace orvel::testing_support {
namespace {

class ProgressCommands : public CommandsTest {
 protected:
  // Answers "-" when there is nothing to undo; a history that cannot be read also marks the test
  // as failed.
  std::string undo_label(std::int64_t project) {
    auto s = undo_state(*state_, project);
    EXPECT_TRUE(s) << s.error();
    return s && s->undo ? *s->undo : "-";
  }
};

TEST_F(ProgressCommands, ActualsAreAuditedUndoableAndNeverRecalculate) {
  const std::int64_t p = new_project();
  exec("UPDATE prj_results SET start=1 WHERE act_id='A'");  // stale on purpose
  ASSERT_TRUE(set_actual(*state_, p, "A", 20000, std::nullopt, 0.5));
  ASSERT_TRUE(set_actual(*state_, p, "C", std::nullopt, std::nullopt, 0.00001));
  ASSERT_TRUE(set_actual(*state_, p, "C", std::nullopt, std::nullopt, std::nullopt));
  // One audit row per call, in call order and joined by ';'. The third call sends nothing at all,
  // which is logged as three None.
  EXPECT_EQ(query("SELECT details FROM audit_log WHERE action='set_actual' ORDER BY id"),
            "Some(20000) None Some(0.5);None None Some(1e-5);None None None");
  EXPECT_EQ(query("SELECT entity||' '||entity_id FROM audit_log WHERE action='set_actual' "
                  "LIMIT 1"),
            "activity " + std::to_string(p) + "/A");
  // The planted 1 is still there after three recorded steps, so none of them rescheduled.
  EXPECT_EQ(query("SELECT start FROM prj_results WHERE act_id='A'"), "1");
  EXPECT_EQ(undo_label(p), "متابعة C");

  // Taken after the accepted calls, so the comparison below covers just the two refusals.
  const std::string before = dump();
  EXPECT_EQ(set_actual(*state_, p, "A", std::nullopt, std::nullopt, 1.5).error(),
            "يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  EXPECT_EQ(set_actual(*state_, p, "Z", std::nullopt, std::nullopt, 0.5).error(),
            "النشاط «Z» غير موجود في المشروع");
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(undo_label(p), "متابعة C");
  // Undo brings back the actuals of before the step.
  ASSERT_TRUE(undo_redo(*state_, p, false));
  // Only the last step, the one that cleared C, is undone, so C has its progress back. SQLite
  // spells the number 1.0e-05 where the audit log has 1e-5.
  EXPECT_EQ(query("SELECT act_id||' '||ifnull(pct,'-') FROM prj_progress ORDER BY act_id"),
            "A 0.5;C 1.0e-05");
}

TEST_F(ProgressCommands, AuditSpellingOfNumbers) {
  struct Case {
    std::optional<double> v;
    const char* text;
  } cases[] = {{std::nullopt, "None"},     {0.5, "Some(0.5)"},
               {1.0, "Some(1.0)"},         {0.0, "Some(0.0)"},
               {0.0001, "Some(0.0001)"},   {0.00001, "Some(1e-5)"},
               {0.000012, "Some(1.2e-5)"}, {0.1 + 0.2, "Some(0.30000000000000004)"},
               {1e16, "Some(1e16)"},       {123.25, "Some(123.25)"}};
  // 0.0001 and 0.00001 stand on either side of the lower switch to exponent form, and 1e16 is the
  // first value past the upper one. The sum 0.1 + 0.2 needs all 17 digits to read back.
  for (const Case& c : cases) EXPECT_EQ(debug_optional(c.v), c.text);
}

TEST_F(ProgressCommands, ClosingAnInspectedTradeNeedsAPassedInspection) {
  const std::int64_t p = new_project();
  // The new name makes A one of the trades that the quality gate asks an inspection for.
  exec("UPDATE prj_activities SET name='صب خرسانة الأساسات' WHERE act_id='A'");
  {
    // The lock is held only inside this block, so that the calls after it can take the database
    // again.
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(set_qa_gate(**db, true));
  }
  const std::string refused =
      "«صب خرسانة الأساسات» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)";
  // Not closing: started, half done.
  EXPECT_TRUE(set_actual(*state_, p, "A", 20000, std::nullopt, 0.5));
  // Full progress without a finish date, then a finish date without progress: either one alone is
  // a closing.
  EXPECT_EQ(set_actual(*state_, p, "A", 20000, std::nullopt, 1.0).error(), refused);
  EXPECT_EQ(set_actual(*state_, p, "A", 20000, 20003, std::nullopt).error(), refused);
  // The gate comes before the range check.
  EXPECT_EQ(set_actual(*state_, p, "A", std::nullopt, std::nullopt, 1.5).error(), refused);
  // Only the first call was stored; the refused ones left its half progress and the empty finish
  // as they were.
  EXPECT_EQ(query("SELECT quote(actual_finish)||' '||pct FROM prj_progress"), "NULL 0.5");
  // An activity already finished is not closed again.
  exec("UPDATE prj_progress SET actual_finish=20003");
  // The same full progress that was refused above now passes without any inspection, because a
  // finish is already stored.
  EXPECT_TRUE(set_actual(*state_, p, "A", 20000, std::nullopt, 1.0));
}

TEST_F(ProgressCommands, DelayCauseAuditedAsSent) {
  const std::int64_t p = new_project();
  ASSERT_TRUE(set_delay(*state_, p, "A", " weather ", "مطر"));
  ASSERT_TRUE(set_delay(*state_, p, "A", std::nullopt, std::nullopt));
  ASSERT_TRUE(set_delay(*state_, p, "C", "\tother\n", std::nullopt));
  // The log keeps the cause untrimmed, with the tab and the newline escaped, and a missing cause
  // is a bare None.
  EXPECT_EQ(query("SELECT details FROM audit_log WHERE action='set_delay' ORDER BY id"),
            "Some(\" weather \");None;Some(\"\\tother\\n\")");
  // The stored cause, unlike the logged one, is trimmed. A no longer shows one, since its second
  // call cleared it.
  EXPECT_EQ(query("SELECT act_id||delay_cause FROM prj_progress ORDER BY act_id"), "Cother");
  // Causes are matched with their case: "Weather" is refused although "weather" was accepted
  // above.
  EXPECT_EQ(set_delay(*state_, p, "A", "Weather", std::nullopt).error(),
            "سبب تأخير غير معروف: Weather");
  EXPECT_EQ(undo_label(p), "سبب تأخير C");
}

TEST_F(ProgressCommands, DataDateOfAMissingProjectIsRefused) {
  const std::int64_t p = new_project();
  EXPECT_EQ(set_data_date(*state_, 99, 20010).error(), "المشروع غير موجود");
  // A deleted project keeps its row, so this case shows that the refusal does not depend on the id
  // being absent.
  const std::int64_t gone = new_project("V-2");
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(soft_delete_project(**db, gone));
  }
  const std::string before = dump();
  EXPECT_EQ(set_data_date(*state_, gone, 20010).error(), "المشروع غير موجود");
  EXPECT_EQ(dump(), before);

  ASSERT_TRUE(set_data_date(*state_, p, 20010));
  // Setting the data date pushes no undo step, unlike actuals and delays.
  EXPECT_EQ(undo_label(p), "-");
  // The day passed as today is far from the data date, so the value checked below can only be the
  // stored one.
  auto t = project_tracking(*state_, p, 99999);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->data_date, 20010);
}

TEST_F(ProgressCommands, CrewCaps) {
  auto caps = crew_caps_get(*state_);
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->empty());
  // The blank key, 0 crews and 51 crews are dropped; 50 is the highest count kept.
  ASSERT_TRUE(crew_caps_set(*state_, {{"A", 3}, {" ", 2}, {"B", 0}, {"C", 51}, {" D ", 50}}));
  caps = crew_caps_get(*state_);
  ASSERT_TRUE(caps);
  EXPECT_EQ(*caps, (CrewCaps{{"A", 3}, {" D ", 50}}));
  // Nothing valid is left in this map, so the setting saved before is removed and not merely
  // emptied.
  ASSERT_TRUE(crew_caps_set(*state_, {{"B", 0}}));
  EXPECT_EQ(query("SELECT count(*) FROM settings WHERE key='crew_caps'"), "0");
  // Written straight into the table, because crew_caps_set cannot store a negative count.
  exec("INSERT INTO settings(key,value) VALUES ('crew_caps','{\"A\":-1}')");
  caps = crew_caps_get(*state_);
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->empty());
}

TEST_F(ProgressCommands, ViewersReadButDoNotRecord) {
  const std::int64_t p = new_project();
  sign_in_new("viewer", "viewer");
  const std::string before = dump();
  EXPECT_EQ(set_actual(*state_, p, "A", 20000, std::nullopt, 0.5).error(),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(set_delay(*state_, p, "A", "owner", std::nullopt).error(),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(set_data_date(*state_, p, 1).error(), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(crew_caps_set(*state_, {{"A", 2}}).error(), "هذه الصلاحية غير متاحة لحسابك");
  // Four refused writes, and the database is the same as before them, the audit log included.
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(project_tracking(*state_, p, 20000));
  EXPECT_TRUE(crew_caps_get(*state_));
}

}  // namespace
}  // namespace orvel::testing_support
