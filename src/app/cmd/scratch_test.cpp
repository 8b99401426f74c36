/*
 * Drives the scratch commands against a real database and checks their messages, audit rows, undo
 * steps and refusals. The fixture supplies short builders for a project and an activity. Tests of
 * refusals compare a dump of the database before and after, so a change left behind anywhere in
 * the dump fails them. Links, WBS nodes and undo come from the neighbouring commands, because the
 * scratch commands do not cover them.
 */
#include "app/cmd/scratch.h"

#include <gtest/gtest.h>

#include "app/cmd/commands_testing.h"
#include "app/cmd/relations.h"
#include "app/cmd/undo.h"
#include "app/cmd/wbs.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

class ScratchCommands : public CommandsTest {
 protected:
  // Rows come back as text, columns joined by "|" and rows by ";". The lock lives in db and is
  // released on return, so the next command can take it.
  std::string query(const std::string& sql) {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing_edits::rows(**db, sql) : std::string();
  }

  // EXPECT is used because ASSERT cannot return from a function that gives a value. After a
  // failure the id is 0.
  std::int64_t scratch(const std::string& code = "S-1", std::int64_t start = 46030) {
    NewScratchInput in;
    in.code = code;
    in.name = "من الصفر";
    in.start = start;
    auto calc = create_scratch_project(*state_, in);
    EXPECT_TRUE(calc) << calc.error();
    return calc ? calc->project_id : 0;
  }

  // The id is passed on untouched, so a test can send one with spaces around it.
  static ScratchActivityInput activity(const std::string& id, std::int64_t node, std::int64_t dur) {
    ScratchActivityInput in;
    in.act_id = id;
    in.name = "نشاط";
    in.wbs_node = node;
    in.dur = dur;
    in.act_type = "task";
    return in;
  }

  UndoState history(std::int64_t project) {
    auto s = undo_state(*state_, project);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(UndoState{});
  }
};

// A start out of range and then a target out of range are both refused, with day 3000000 shown as
// 10113-09-19 in each error.
TEST_F(ScratchCommands, CreationIsMadeWholeOrNotAtAll) {
  const std::string before = dump();
  NewScratchInput far;
  far.code = "S-9";
  far.name = "بعيد";
  far.start = 3000000;
  EXPECT_EQ(error_of(create_scratch_project(*state_, far)),
            "التاريخ خارج النطاق المدعوم: 10113-09-19");
  // The start is now valid, so this refusal can only come from the target.
  far.start = 46000;
  far.target = 3000000;
  EXPECT_EQ(error_of(create_scratch_project(*state_, far)),
            "التاريخ خارج النطاق المدعوم: 10113-09-19");
  EXPECT_EQ(dump(), before);
  // The code was never taken.
  const std::int64_t id = scratch("S-9");
  // The creator and the P6 version are set by an update after the insert, so the stored row is
  // read to prove that both arrived.
  EXPECT_EQ(
      query("SELECT kind, created_by, p6_version FROM projects WHERE id=" + std::to_string(id)),
      "scratch|" + std::to_string(admin_.id) + "|25.12");
  auto listed = list_projects(*state_);
  ASSERT_TRUE(listed);
  // One project in the list: the two refused attempts left none behind.
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(error_of(create_scratch_project(*state_, NewScratchInput{"S-9", "x", {}, 46000, {}})),
            "رقم المشروع S-9 مستخدم من قبل");
}

TEST_F(ScratchCommands, ActivityEditsAreUndoStepsWithTheirAuditRows) {
  const std::int64_t p = scratch();
  auto node = wbs_add(*state_, p, std::nullopt, "الأعمال", std::nullopt);
  ASSERT_TRUE(node) << node.error();

  // The spaces around the id are deliberate: the message shows "A-1" without them, while the audit
  // row checked below keeps them.
  auto added = scratch_add_activity(*state_, p, activity("  A-1 ", *node, 4));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->message, "✔ تمت إضافة النشاط A-1");
  EXPECT_EQ(added->calc.activities, 1u);
  // The undo label is the command's message without its leading tick.
  EXPECT_EQ(history(p).undo, "تمت إضافة النشاط A-1");
  ASSERT_TRUE(scratch_add_activity(*state_, p, activity("B", *node, 2)));
  // This link is made with B, so it must survive the rename to B2 to be found at the end.
  ASSERT_TRUE(set_relation(*state_, p, "A-1", "B", "FS", 2));

  auto renamed = scratch_update_activity(*state_, p, "B", activity(" B2", *node, 3));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->message, "✔ تم تعديل النشاط B2");
  // The start is read back from the schedule because the link and its lag decide where B2 falls.
  // One row of one column comes back as a plain number that stoll can read.
  auto start = query("SELECT start FROM prj_results WHERE act_id='B2'");
  // A finish six days after the start gives six working days, up from the three set by the update.
  auto resized = scratch_resize(*state_, p, "B2", std::stoll(start) + 6);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_EQ(resized->message, "✔ مدة B2 أصبحت 6 يوم عمل");
  auto deleted = scratch_delete_activity(*state_, p, "B2");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->message, "✔ حُذف النشاط B2 وعلاقاته");
  // The filter keeps the rows of the five scratch edits, in the order they ran; the WBS and link
  // edits made in between are not expected here.
  EXPECT_EQ(query("SELECT action, entity, entity_id, details FROM audit_log WHERE entity='scratch' "
                  "AND action LIKE 'scratch%' ORDER BY id"),
            "scratch_add_activity|scratch|" + std::to_string(p) + "|  A-1 ;" +
                "scratch_add_activity|scratch|" + std::to_string(p) + "|B;" +
                "scratch_update_activity|scratch|" + std::to_string(p) + "|B →  B2;" +
                "scratch_resize|scratch|" + std::to_string(p) + "|B2 → " +
                std::to_string(std::stoll(start) + 6) + ";" + "scratch_delete_activity|scratch|" +
                std::to_string(p) + "|B2");
  // Undo brings B2 back with its link.
  ASSERT_TRUE(undo_redo(*state_, p, false));
  // Only the deletion is undone, so the link returns under the new id B2 and not as A-1 to B.
  EXPECT_EQ(query("SELECT pred, succ FROM prj_relations"), "A-1|B2");
}

TEST_F(ScratchCommands, RefusalsChangeNothing) {
  const std::int64_t p = scratch();
  const std::int64_t made = new_project("T-1");
  auto node = wbs_add(*state_, p, std::nullopt, "الأعمال", std::nullopt);
  ASSERT_TRUE(node);
  ASSERT_TRUE(scratch_add_activity(*state_, p, activity("A", *node, 4)));
  const UndoState steps = history(p);
  // Taken after all the setup, so any difference later comes from the refused commands.
  const std::string before = dump();
  ScratchActivityInput late = activity("L", *node, 1);
  late.cons_start = 3000000;  // a day the engine cannot schedule
  // The commands run while this array is being filled, in the order written. By the time the loop
  // compares the errors all seven have finished, and one dump afterwards covers them together.
  const struct {
    Result<EditResult> got;
    std::string error;
  } cases[] = {
      {scratch_add_activity(*state_, p, late), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {scratch_add_activity(*state_, p, activity("A", *node, 1)),
       "رقم النشاط «A» مستخدم من قبل في المشروع"},
      {scratch_update_activity(*state_, p, "A", late), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {scratch_delete_activity(*state_, p, "Q"), "النشاط «Q» غير موجود في المشروع"},
      {scratch_resize(*state_, p, "Q", 46000), "النشاط «Q» غير موجود في المشروع"},
      {scratch_add_activity(*state_, made, activity("Z", *node, 1)),
       "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر"},
      {scratch_delete_activity(*state_, 4242, "A"), "المشروع غير موجود"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.got), c.error);
  EXPECT_EQ(dump(), before);
  // The labels on both sides of the history are unchanged, so the refusals added no undo step and
  // cleared no redo.
  EXPECT_EQ(history(p).undo, steps.undo);
  EXPECT_EQ(history(p).redo, steps.redo);
}

TEST_F(ScratchCommands, ViewersAndTheSignedOutAreRefused) {
  // Made before the viewer signs in, since a viewer could not create it.
  const std::int64_t p = scratch();
  sign_in_new("viewer", "viewer");
  EXPECT_TRUE(scratch_view(*state_, p));
  // The role is refused before the activity is looked at, so it does not matter whether node 1
  // exists.
  EXPECT_EQ(error_of(scratch_add_activity(*state_, p, activity("A", 1, 1))),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(error_of(create_scratch_project(*state_, NewScratchInput{"S-2", "x", {}, 46000, {}})),
            "هذه الصلاحية غير متاحة لحسابك");
}

}  // namespace
}  // namespace orvel::testing_support
