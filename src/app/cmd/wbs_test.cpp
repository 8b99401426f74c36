/*
 * Runs the WBS commands against a fresh scratch project and checks the database rows they leave.
 * The fixture creates the project, and its helpers add nodes and activities through the commands
 * themselves, then read tables back as text. One test follows the audit rows of add, update and
 * move and their refusals, one deletes a branch and undoes it, and one checks which calls a viewer
 * may make. Refusals are compared by full error text and, where nothing may change, by a dump
 * taken before and after.
 */
#include "app/cmd/wbs.h"

#include <gtest/gtest.h>

#include "app/cmd/commands_testing.h"
#include "app/cmd/scratch.h"
#include "app/cmd/undo.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

class WbsCommands : public CommandsTest {
 protected:
  // The base fixture goes first because state_ is used right after it. A fatal failure here keeps
  // the test body from running with project_ still 0.
  void SetUp() override {
    CommandsTest::SetUp();
    NewScratchInput in{"S-1", "من الصفر", {}, 46030, {}};
    auto calc = create_scratch_project(*state_, in);
    ASSERT_TRUE(calc) << calc.error();
    project_ = calc->project_id;
  }
  // Joins columns with | and rows with ; as the expected strings below show. It takes the database
  // lock itself, so a caller must not hold a guard on it.
  std::string query(const std::string& sql) {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing_edits::rows(**db, sql) : std::string();
  }
  // Returns 0 after a failed add: the fatal ASSERT macros need a void function, so the failure is
  // only recorded and the test goes on.
  std::int64_t add(std::optional<std::int64_t> parent, const std::string& name) {
    auto id = wbs_add(*state_, project_, parent, name, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  void activity(const std::string& id, std::int64_t node) {
    ScratchActivityInput in{id, "نشاط", node, 2, "task", {}, {}, {}};
    auto r = scratch_add_activity(*state_, project_, in);
    ASSERT_TRUE(r) << r.error();
  }
  std::int64_t project_ = 0;
};

TEST_F(WbsCommands, TreeChangesAreAuditedWithoutUndoSteps) {
  const std::int64_t a = add(std::nullopt, "أ");
  const std::int64_t b = add(std::nullopt, "ب");
  ASSERT_TRUE(wbs_update(*state_, project_, b, "ب ٢", "B"));
  ASSERT_TRUE(wbs_move(*state_, project_, b, a, 0));
  // The top level holds only a by now, so index 2 lies past its end. The move still succeeds, and
  // its audit row keeps the 2 as passed.
  ASSERT_TRUE(wbs_move(*state_, project_, b, std::nullopt, 2));
  const std::string p = std::to_string(project_);
  const std::string ai = std::to_string(a), bi = std::to_string(b);
  // Add logs id and name, update logs id, code and name, and move logs id, new parent and index,
  // with None for the top level.
  EXPECT_EQ(query("SELECT action, entity, entity_id, details FROM audit_log WHERE action LIKE "
                  "'wbs%' ORDER BY id"),
            "wbs_add|scratch|" + p + "|" + ai + " أ;" + "wbs_add|scratch|" + p + "|" + bi + " ب;" +
                "wbs_update|scratch|" + p + "|" + bi + " B ب ٢;" + "wbs_move|scratch|" + p + "|" +
                bi + " → Some(" + ai + ")@0;" + "wbs_move|scratch|" + p + "|" + bi + " → None@2");
  auto steps = undo_state(*state_, project_);
  ASSERT_TRUE(steps);
  EXPECT_FALSE(steps->undo);

  // Refused: nothing written, no audit row.
  const std::int64_t made = new_project("T-1");
  // Taken after new_project, so the rows of T-1 are in both dumps and only a refused call could
  // make them differ.
  const std::string before = dump();
  EXPECT_EQ(error_of(wbs_add(*state_, project_, std::nullopt, "x", std::string("a.b"))),
            "كود عنصر WBS لا يحتوي على نقطة — النقطة تُضاف تلقائياً بين المستويات");
  EXPECT_EQ(error_of(wbs_move(*state_, project_, a, a, 0)),
            "لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");
  EXPECT_EQ(error_of(wbs_update(*state_, made, a, "x", "y")),
            "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");
  EXPECT_EQ(dump(), before);
}

TEST_F(WbsCommands, DeletingABranchIsOneUndoStep) {
  const std::int64_t top = add(std::nullopt, "أ");
  const std::int64_t left = add(top, "ب");
  const std::int64_t right = add(top, "ج");
  activity("A1", top);
  activity("L1", left);
  activity("L2", left);
  activity("R1", right);
  activity("R2", right);
  auto info = wbs_delete_info(*state_, project_, top);
  ASSERT_TRUE(info) << info.error();
  // Both counts cover the whole subtree: 3 nodes are top, left and right, and 5 activities are 1 +
  // 2 + 2.
  EXPECT_EQ(info->nodes, 3);
  EXPECT_EQ(info->activities, 5);

  // Rows naming L1 beside the activity: its progress, display code and a
  // payment triggered by it.
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db) << db.error();
    for (const char* statement : {
             "INSERT INTO prj_progress(project_id,act_id,pct) VALUES (?,'L1',50)",
             "INSERT INTO prj_act_codes(project_id,act_id,code) VALUES (?,'L1','K-1')",
             "INSERT INTO prj_payments(project_id,seq,party_seq,name,pct,trigger_act) "
             "VALUES (?,1,1,'دفعة',10,'L1')",
         }) {
      ASSERT_TRUE(sql::execute(**db, statement, project_));
    }
  }
  activity("R3", right);  // added by someone else since the count was shown
  const std::string before = dump();
  // The page still holds 5 while R3 has made it 6, so the delete is refused and the text carries
  // the new count.
  EXPECT_EQ(error_of(wbs_delete(*state_, project_, top, 5)),
            "عدد الأنشطة تغيّر (6 نشاط الآن) — أعد المحاولة");
  EXPECT_EQ(dump(), before);

  auto deleted = wbs_delete(*state_, project_, top, 6);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->message, "✔ حُذف عنصر WBS (3 عنصر، 6 نشاط)");
  EXPECT_EQ(deleted->calc.activities, 0u);
  auto steps = undo_state(*state_, project_);
  ASSERT_TRUE(steps);
  // The undo label is the reply's message without its leading check mark.
  EXPECT_EQ(steps->undo, "حُذف عنصر WBS (3 عنصر، 6 نشاط)");
  EXPECT_EQ(query("SELECT details FROM audit_log WHERE action='wbs_delete'"), std::to_string(top));

  ASSERT_TRUE(undo_redo(*state_, project_, false));
  EXPECT_EQ(query("SELECT count(*) FROM prj_wbs"), "3");
  EXPECT_EQ(query("SELECT count(*) FROM prj_activities"), "6");
  EXPECT_EQ(query("SELECT count(*) FROM prj_results"), "6");
  // The progress comes back with the activity; the display code and the
  // payment's trigger, removed with the branch, stay removed.
  EXPECT_EQ(query("SELECT act_id, CAST(pct AS INTEGER) FROM prj_progress"), "L1|50");
  EXPECT_EQ(query("SELECT count(*) FROM prj_act_codes"), "0");
  // COALESCE tells a cleared trigger from a lost payment: a deleted row would give an empty
  // string, not none.
  EXPECT_EQ(query("SELECT COALESCE(trigger_act,'none') FROM prj_payments"), "none");
}

TEST_F(WbsCommands, TheCountNeedsOnlyASignIn) {
  const std::int64_t top = add(std::nullopt, "أ");
  sign_in_new("viewer", "viewer");
  EXPECT_TRUE(wbs_delete_info(*state_, project_, top));
  EXPECT_EQ(error_of(wbs_add(*state_, project_, std::nullopt, "x", std::nullopt)),
            "هذه الصلاحية غير متاحة لحسابك");
  // The branch is empty, so 0 is the right count and the refusal can come only from the role.
  EXPECT_EQ(error_of(wbs_delete(*state_, project_, top, 0)), "هذه الصلاحية غير متاحة لحسابك");
}

}  // namespace
}  // namespace orvel::testing_support
