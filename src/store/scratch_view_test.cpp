/*
 * Tests the reading side of scratch projects in two ways. ScratchViews builds a project through
 * the store functions and checks the editing view, the grouping of activities and the finished
 * schedule view, which it reaches through load_schedule. ScratchRows writes its rows in plain SQL
 * and checks the two list functions alone. States the tests want but would not get from the store
 * functions, such as a vanished node or an odd kind, are written by hand with SQLite's checks
 * switched off.
 */
#include "store/scratch_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/edits_testing.h"
#include "store/projects_testing.h"
#include "store/schedule_view.h"
#include "store/scratch_testing.h"

namespace orvel {
namespace {

using testing_support::ScratchDb;

class ScratchViews : public ScratchDb {};

// Without stored results the view must still load: the finish equals the start, and the activity's
// result fields are absent, not zero.
TEST_F(ScratchViews, TheViewBeforeAnyCalculation) {
  const std::int64_t n = node(std::nullopt, "أ");
  activity("A", n, 3);
  auto view = scratch_summary(db, project);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->code, "S-1");
  EXPECT_EQ(view->start, 46030);
  EXPECT_EQ(view->finish, 46030);  // no results yet
  ASSERT_EQ(view->activities.size(), 1u);
  EXPECT_FALSE(view->activities[0].start);
  EXPECT_FALSE(view->activities[0].critical);

  // A NULL start date is read as 0 instead of failing the view.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET start_date=NULL WHERE id=?", project));
  view = scratch_summary(db, project);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->start, 0);
  EXPECT_EQ(error_of(scratch_summary(db, add_project("T-1"))),
            "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر");
}

// Nodes and activities are created in an order unlike the expected one, so the result has to come
// from the tree.
TEST_F(ScratchViews, ActivitiesComeGroupedByNodeInTreeOrder) {
  const std::int64_t second = node(std::nullopt, "ب", "2");
  const std::int64_t first = node(std::nullopt, "أ", "1");
  // Moves node 1 to the front, ahead of node 2 which was created before it. With x added under
  // node 1, the tree order is 1, 1.x, 2.
  ASSERT_TRUE(move_wbs_node(db, project, first, std::nullopt, 0));
  const std::int64_t inner = node(first, "ج", "x");
  activity("S1", second, 1);
  activity("F1", first, 1);
  activity("I1", inner, 1);
  activity("F2", first, 1);
  activity("Z", second, 1);
  // Z's node has gone (written by hand: the store deletes activities with
  // their node); its stored duration has a fraction.
  ASSERT_TRUE(sql::execute(db, "PRAGMA foreign_keys=OFF"));
  // Z was added last under node 2. Pointing it at 9999 takes away its code and sends it to the
  // end.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE prj_activities SET wbs_node=9999, dur_default=4.7 WHERE "
                           "act_id='Z'"));
  auto rows = list_scratch_activities(db, project);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> got;
  for (const ScratchActivityRow& r : *rows)
    got.push_back(r.act_id + ":" + r.wbs_code + ":" + std::to_string(r.dur));
  // F1 and F2 stand together although I1 was added between them, because the node's place counts
  // before seq. Z shows an empty code and 4, cut from 4.7.
  EXPECT_EQ(got, (std::vector<std::string>{"F1:1:1", "F2:1:1", "I1:1.x:1", "S1:2:1", "Z::4"}));
}

// Two activities could share a code, and a node may have none, so this covers rows, predecessor
// texts and phases over one small tree: 0, 1 and 1.1.
TEST_F(ScratchViews, TheScheduleViewShowsCodesPredecessorsAndPhases) {
  const std::int64_t empty = node(std::nullopt, "فارغ", "0");
  const std::int64_t one = node(std::nullopt, "الأساسات", "1");
  const std::int64_t sub = node(one, "الحفر", "1");
  (void)empty;
  activity("A1", one, 2);
  activity("A2", sub, 3);
  activity("B", sub, 1);
  activity("M", sub, 0, "finish_ms");
  link("A1", "B");
  link("A2", "B", "FS", 2);
  link("A1", "A2", "SS", -1);
  link("B", "M");
  // B is the predecessor of one link only, B to M, so this leaves M without predecessors.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_relations SET disabled=1 WHERE pred='B'"));
  // A kind the schedule takes as FS is shown as stored.
  ASSERT_TRUE(sql::execute(db, "PRAGMA ignore_check_constraints=ON"));
  // Stores a kind outside the usual ones, which needs check constraints ignored. The calculation
  // below must still succeed with it.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_relations SET kind='XX' WHERE pred='A1' AND succ='A2'"));
  ASSERT_TRUE(recalc_project_results(db, project));

  auto view = load_schedule(db, project);
  ASSERT_TRUE(view) << view.error();
  // Keyed by activity id, with the predecessor texts joined by commas, so the checks do not depend
  // on the order of the schedule's rows.
  std::map<std::string, std::pair<std::string, std::string>> rows;
  for (const ScheduleRow& r : view->rows) {
    std::string preds;
    for (const std::string& p : r.preds) preds += (preds.empty() ? "" : ",") + p;
    rows[r.act_id] = {r.wbs, preds};
  }
  EXPECT_EQ(rows["A1"], (std::pair<std::string, std::string>{"1", ""}));
  // The kind appears as stored, and the lag of -1 brings its own sign.
  EXPECT_EQ(rows["A2"], (std::pair<std::string, std::string>{"1.1", "A1 XX-1"}));
  // The predecessors stand in the order in which the links were added, and the zero lag leaves no
  // number after FS.
  EXPECT_EQ(rows["B"], (std::pair<std::string, std::string>{"1.1", "A1 FS,A2 FS+2"}));
  EXPECT_EQ(rows["M"], (std::pair<std::string, std::string>{"1.1", ""}));  // disabled link
  // Node 0 has no activities, so only 1 and 1.1 become phases.
  ASSERT_EQ(view->phases.size(), 2u);
  // The empty first node still counts in the orders.
  EXPECT_EQ(view->phases[0].wbs, "1");
  EXPECT_EQ(view->phases[0].order, 1);
  EXPECT_EQ(view->phases[0].name, "1 — الأساسات");
  EXPECT_EQ(view->phases[1].wbs, "1.1");
  EXPECT_EQ(view->phases[1].order, 2);

  auto summary = scratch_summary(db, project);
  ASSERT_TRUE(summary) << summary.error();
  // Four links were made and one was disabled. Index 2 is the third one made, A1 to A2, whose kind
  // was changed to XX.
  EXPECT_EQ(summary->relations.size(), 3u);  // the disabled one is left out
  EXPECT_EQ(summary->relations[2].kind, "XX");
  // After a calculation the finish comes from the latest stored result, no longer from the start
  // date.
  EXPECT_GT(summary->finish, summary->start);
}

class ScratchRows : public testing_support::SeededDb {
 protected:
  // Writes project 50 with three nodes, six activities, one result and three links. N1 has no node
  // and G6 names node 99, which does not exist; that is why foreign keys are off during the
  // inserts. Only A5 has a result, so other rows show the absent case.
  void SetUp() override {
    SeededDb::SetUp();
    // A node id no longer in the tree comes from an older file.
    testing_edits::run(db, R"sql(
PRAGMA foreign_keys=OFF;
INSERT INTO projects(id,code,name,model_idx,calendar_id,template_id,template_version,kind,
  start_date) VALUES (50,'S-1','s',1,1,1,1,'scratch',46030);
INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES
  (1,50,NULL,'B','ب',2),(2,50,NULL,'A','أ',1),(3,50,2,'X','س',0);
INSERT INTO prj_activities(project_id,seq,act_id,name,kind,dur_default,scales,mask,
  keep_until_phase,roof_only,cancelled,slot,act_type,wbs_node)
VALUES (50,1,'N1','n','Task',4.7,0,'',0,0,0,0,'task',NULL),
       (50,2,'B2','b','Task',1,0,'',0,0,0,0,'finish_ms',1),
       (50,3,'X3','x','Task',1,0,'',0,0,0,0,'task',3),
       (50,4,'B1','b','Task',1,0,'',0,0,0,0,'task',1),
       (50,5,'A5','a','Task',1,0,'',0,0,0,0,'task',2),
       (50,6,'G6','g','Task',1,0,'',0,0,0,0,'task',99);
INSERT INTO prj_results(project_id,act_id,dur,es,ef,ls,lf,tf,critical,start,finish,
  late_start,late_finish) VALUES (50,'A5',1,0,1,0,1,3,0,46031,46031,46031,46031);
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,disabled,origin) VALUES
  (50,2,'A5','B1','SS',2,'',0,'custom'),(50,1,'N1','A5','FS',0,'',0,'custom'),
  (50,3,'B1','B2','FS',0,'',1,'custom');
PRAGMA foreign_keys=ON;
)sql");
  }
};

TEST_F(ScratchRows, ActivitiesInTreeOrderThenSeq) {
  auto acts = list_scratch_activities(db, 50);
  ASSERT_TRUE(acts) << acts.error();
  std::string order;
  for (const ScratchActivityRow& a : *acts) order += a.act_id + "=" + a.wbs_code + " ";
  // A (sort 1) and its child X before B; nodes outside the tree last, by seq.
  EXPECT_EQ(order, "A5=A X3=A.X B2=B B1=B N1= G6= ");
  EXPECT_EQ((*acts)[4].dur, 4);
  EXPECT_EQ((*acts)[0].total_float, 3);
  EXPECT_EQ((*acts)[0].start, 46031);
  // Index 1 is X3, which has no stored result.
  EXPECT_FALSE((*acts)[1].start);
}

TEST_F(ScratchRows, EnabledRelationsInSeqOrder) {
  auto rels = list_scratch_relations(db, 50);
  ASSERT_TRUE(rels) << rels.error();
  // The link from B1 to B2 is disabled and left out. The other two were inserted with seq 2 first,
  // so finding N1 at index 0 shows that seq sets the order.
  ASSERT_EQ(rels->size(), 2u);
  EXPECT_EQ((*rels)[0].pred, "N1");
  EXPECT_EQ((*rels)[1].kind, "SS");
  EXPECT_EQ((*rels)[1].lag, 2);
}

}  // namespace
}  // namespace orvel
