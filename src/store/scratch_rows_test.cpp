/*
 * Checks the two list functions against a project written straight into the tables, where the test
 * picks the node ids, sort values and seq numbers itself. SetUp writes the rows before each test,
 * and the tests then compare order, WBS codes, result fields and links with them.
 */
#include "store/scratch_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

class ScratchRows : public testing_support::SeededDb {
 protected:
  // Node B is inserted before A, and the link with seq 2 before the one with seq 1, so insertion
  // order alone cannot pass. Foreign keys are off while G6 gets node 99, which has no prj_wbs row;
  // switching them on again does not recheck stored rows.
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
  // Index 4 is N1, stored as 4.7: the fraction is cut off, not rounded to 5.
  EXPECT_EQ((*acts)[4].dur, 4);
  EXPECT_EQ((*acts)[0].total_float, 3);
  EXPECT_EQ((*acts)[0].start, 46031);
  // X3 has no prj_results row, so its start is absent rather than 0.
  EXPECT_FALSE((*acts)[1].start);
}

TEST_F(ScratchRows, EnabledRelationsInSeqOrder) {
  auto rels = list_scratch_relations(db, 50);
  ASSERT_TRUE(rels) << rels.error();
  // Three links are stored, but B1 to B2 is disabled.
  ASSERT_EQ(rels->size(), 2u);
  EXPECT_EQ((*rels)[0].pred, "N1");
  EXPECT_EQ((*rels)[1].kind, "SS");
  EXPECT_EQ((*rels)[1].lag, 2);
}

}  // namespace
}  // namespace orvel
