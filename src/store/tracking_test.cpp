/*
 * Checks tracking views over small projects in a seeded database, changing stored rows by SQL or
 * store calls and then loading the view again. Dates are plain day numbers, so expected values can
 * be compared directly. The cases cover the choice of status date, labels and actuals, baseline
 * dates, line order, trimming by end phase, scratch projects and refusals. Some SQL names the
 * project as id 1, which relies on the test's first add_project call getting that id.
 */
#include "store/tracking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/edits_testing.h"
#include "store/progress.h"
#include "store/projects.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::run;

class Tracking : public testing_support::SeededDb {
 protected:
  // "id:planned_start" of each line, in order.
  static std::string order(const ProjectTracking& t) {
    // Gives text such as "A:46030 B:46033", used to show the whole order when an ordering check
    // fails.
    std::string out;
    for (const TrackingLine& l : t.lines)
      out += (out.empty() ? "" : " ") + l.id + ":" + std::to_string(l.planned_start);
    return out;
  }
  // Returns a pointer into the lines of `t`, so it dies with them, and null when the activity has
  // no line.
  static const TrackingLine* line(const ProjectTracking& t, const std::string& id) {
    for (const TrackingLine& l : t.lines)
      if (l.id == id) return &l;
    return nullptr;
  }
};

// The same `today` is passed both times, so only the stored data date can explain the second
// result.
TEST_F(Tracking, StatusDateIsTheDataDateElseToday) {
  const std::int64_t p = add_project("T-1");
  auto t = load_tracking(db, p, 46100);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->data_date, 46100);
  ASSERT_TRUE(update_data_date(db, p, 46035));
  t = load_tracking(db, p, 46100);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->data_date, 46035);
  EXPECT_FALSE(t->baseline);
}

// Activity A gets actuals, C only a delay cause and B only a delay note, so a value landing on the
// wrong line or in the wrong field would show.
TEST_F(Tracking, LinesCarryLabelsActualsAndDelays) {
  const std::int64_t p = add_project("T-1");
  run(db,
      "UPDATE prj_activities SET executor='مقاول',floor='الأرضي',department='مدني' "
      "WHERE act_id='A'");
  ASSERT_TRUE(save_actuals(db, p, "A", 46030, std::nullopt, 0.5));
  ASSERT_TRUE(save_delay(db, p, "C", "weather", std::nullopt));
  ASSERT_TRUE(save_delay(db, p, "B", std::nullopt, "ملاحظة"));
  auto t = load_tracking(db, p, 46040);
  ASSERT_TRUE(t) << t.error();

  // Planned order: start milestone, A, then the two works it starts, the finish.
  const TrackingLine* a = line(*t, "A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "نشاط A");
  EXPECT_EQ(a->wbs, "W1");
  EXPECT_EQ(a->executor, "مقاول");
  EXPECT_EQ(a->floor, "الأرضي");
  EXPECT_EQ(a->department, "مدني");
  EXPECT_EQ(a->actual_start, 46030);
  EXPECT_FALSE(a->actual_finish);
  EXPECT_EQ(a->pct, 0.5);
  EXPECT_TRUE(a->started);
  EXPECT_FALSE(a->delay_cause);

  const TrackingLine* c = line(*t, "C");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->actual_start);
  EXPECT_FALSE(c->pct);
  EXPECT_EQ(c->delay_cause, "weather");
  EXPECT_FALSE(c->delay_note);
  const TrackingLine* b = line(*t, "B");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->delay_cause);
  EXPECT_EQ(b->delay_note, "ملاحظة");
  // The cancelled activity is bypassed and has no line.
  EXPECT_FALSE(line(*t, "X"));
  // Compares each line with the one before it. Equal starts need a finish that is not earlier, and
  // complete ties are allowed.
  for (std::size_t i = 1; i < t->lines.size(); ++i) {
    const TrackingLine& x = t->lines[i - 1];
    const TrackingLine& y = t->lines[i];
    EXPECT_TRUE(x.planned_start < y.planned_start ||
                (x.planned_start == y.planned_start && x.planned_finish <= y.planned_finish))
        << order(*t);
  }
}

TEST_F(Tracking, ActiveBaselineDatesBesideLinesAndNothingWritten) {
  const std::int64_t p = add_project("T-1");
  // Stored results must exist first, so that the later UPDATE has a row for A to make stale.
  ASSERT_TRUE(recalc_project_results(db, p));
  // The baseline covers only A and C, and C has no finish, which gives one full, one partial and
  // one unknown activity to look up. Start 1 in prj_results is a value that no fresh schedule here
  // would give.
  run(db, R"sql(
INSERT INTO prj_baselines(id,project_id,name,start,finish) VALUES (5,1,'العقد',46000,46090);
INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) VALUES
  (5,'A',46001,46004,3),(5,'C',46002,NULL,NULL);
UPDATE projects SET baseline_id=5 WHERE id=1;
-- stale stored results stay as they are
UPDATE prj_results SET start=1,finish=2 WHERE act_id='A';
)sql");
  // The dump is taken after the set-up and compared after loading, so a write by load_tracking to
  // the dumped data would show as a difference.
  const std::string before = testing::database_dump(db);
  auto t = load_tracking(db, p, 46040);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(testing::database_dump(db), before);
  ASSERT_TRUE(t->baseline);
  EXPECT_EQ(t->baseline->name, "العقد");
  EXPECT_TRUE(t->baseline->active);
  EXPECT_EQ(t->baseline->activities, 2);
  const TrackingLine* a = line(*t, "A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bl_start, 46001);
  EXPECT_EQ(a->bl_finish, 46004);
  EXPECT_NE(a->planned_start, 1);  // scheduled afresh, not read back
  const TrackingLine* c = line(*t, "C");
  EXPECT_EQ(c->bl_start, 46002);
  EXPECT_FALSE(c->bl_finish);
  // An activity the baseline does not know keeps no baseline dates.
  EXPECT_FALSE(line(*t, "B")->bl_start);
}

TEST_F(Tracking, EqualDatesKeepTheEngineOrder) {
  const std::int64_t p = add_project("T-1");
  // B and C both start with A's finish and take the same time: B, listed
  // first by the engine, stays first; a shorter one goes before both.
  run(db,
      "UPDATE prj_relations SET kind='FS',lag=0 WHERE pred='A' AND succ='C';"
      "UPDATE prj_activities SET manual_dur=2 WHERE act_id='C'");
  auto t = load_tracking(db, p, 46040);
  ASSERT_TRUE(t) << t.error();
  const TrackingLine* b = line(*t, "B");
  const TrackingLine* c = line(*t, "C");
  ASSERT_TRUE(b && c);
  ASSERT_EQ(b->planned_start, c->planned_start);
  ASSERT_EQ(b->planned_finish, c->planned_finish);
  // Both pointers lead into the same vector, so subtracting its start gives each line's index.
  EXPECT_LT(b - t->lines.data(), c - t->lines.data());

  // One day less gives C the earlier finish with the same start, so the second sort key now puts
  // it ahead of B.
  run(db, "UPDATE prj_activities SET manual_dur=1 WHERE act_id='C'");
  // Assigning a new view replaces the lines that `b` and `c` pointed into, so both are looked up
  // again below.
  t = load_tracking(db, p, 46040);
  ASSERT_TRUE(t) << t.error();
  EXPECT_LT(line(*t, "C") - t->lines.data(), line(*t, "B") - t->lines.data());
}

// With the project ending at phase 13, activities that belong to later phases get no line at all,
// rather than an empty one.
TEST_F(Tracking, EndPhaseTrimsLines) {
  const std::int64_t p = add_project("T-1");
  run(db, "UPDATE projects SET end_phase=13");
  auto t = load_tracking(db, p, 46040);
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(line(*t, "A"));
  EXPECT_FALSE(line(*t, "C"));  // kept until phase 30
  EXPECT_FALSE(line(*t, "F"));
}

// Builds a scratch project directly in SQL under the fixed id 50, with its own WBS tree,
// activities and relations.
TEST_F(Tracking, ScratchProjectLines) {
  auto d = default_template_and_calendar(db);
  ASSERT_TRUE(d);
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO projects(id,code,name,model_idx,calendar_id,template_id,"
                           "template_version,kind,start_date) VALUES "
                           "(50,'S-1','s',1,?,?,1,'scratch',46030)",
                           d->calendar_id, d->template_id));
  // K1 sits on a child node, K3 on the root and K2 on none, which covers the three forms of WBS
  // code. K1 also has an executor and a floor, to show that scratch lines leave them out.
  run(db, R"sql(
INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES
  (1,50,NULL,'P1','أعمال',0),(2,50,1,'C','خرسانة',0);
INSERT INTO prj_activities(project_id,seq,act_id,name,kind,dur_default,scales,mask,
  keep_until_phase,roof_only,cancelled,slot,act_type,wbs_node,department,executor,floor)
VALUES (50,1,'K1','حفر','Task',2.9,0,'',0,0,0,0,'task',2,'مدني','x','y'),
       (50,2,'K2','صب','Task',3,0,'',0,0,0,0,'task',NULL,NULL,NULL,NULL),
       (50,3,'K3','تشطيب','Task',1,0,'',0,0,0,0,'task',1,NULL,NULL,NULL);
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,disabled,origin) VALUES
  (50,1,'K1','K2','FS',0,'',0,'custom'),(50,2,'K2','K3','FS',0,'',1,'custom');
)sql");
  ASSERT_TRUE(save_actuals(db, 50, "K2", 46035, std::nullopt, 0.2));
  auto t = load_tracking(db, 50, 46040);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->lines.size(), 3u);
  const TrackingLine* k1 = line(*t, "K1");
  // The code is joined from the root down: node 2 has code C under P1, giving "P1.C".
  EXPECT_EQ(k1->wbs, "P1.C");
  EXPECT_EQ(k1->department, "مدني");
  EXPECT_EQ(k1->executor, "");
  EXPECT_EQ(k1->floor, "");
  // The stored duration of 2.9 counts as 2 whole days; rounding to the nearest would give 3.
  EXPECT_EQ(k1->dur, 2);
  const TrackingLine* k2 = line(*t, "K2");
  EXPECT_EQ(k2->wbs, "");  // no node
  EXPECT_EQ(k2->actual_start, 46035);
  // K2's start implies K1 finished; the disabled link implies nothing of K2.
  EXPECT_TRUE(k1->implied_done);
  EXPECT_FALSE(k2->implied_done);
  EXPECT_EQ(line(*t, "K3")->wbs, "P1");
}

// Each refusal comes from a different step: the first read of the project row, the check that it
// is live, and the scheduling.
TEST_F(Tracking, Refusals) {
  const std::int64_t p = add_project("T-1");
  EXPECT_EQ(error_of(load_tracking(db, 4242, 46040)), sql::kNoRows);
  const std::int64_t gone = add_project("T-2");
  // A soft delete keeps the row, so this project fails with the message for a missing project and
  // not with kNoRows.
  ASSERT_TRUE(soft_delete_project(db, gone));
  EXPECT_EQ(error_of(load_tracking(db, gone, 46040)), "المشروع غير موجود");
  // Both dates are cleared because either one is enough to schedule from, as the expected message
  // says.
  run(db, "UPDATE projects SET start_date=NULL,footing_date=NULL WHERE id=1");
  EXPECT_EQ(error_of(load_tracking(db, p, 46040)), "تاريخ البداية أو تاريخ القواعد مطلوب");
}

}  // namespace
}  // namespace orvel
