/*
 * Checks the options, the plan, the refusals and the undo of trial changes on one small project
 * whose critical chain lasts 10 + 8 + 6 + 5 days. Each test builds it with chain_db() and then
 * bends it with SQL to reach one rule. The expected options and trial counts follow from those
 * durations, so a change to the chain means working them out again.
 */
#include "store/recovery.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::kProject;
using testing_edits::run;

// A chain start → dig (10) → footings (8) → approval paperwork (6) → walls
// (5) → finish, with a short side branch dig → paint (2) → finish.
sql::Connection chain_db() {
  // The fixture's activities and links are replaced, while its project row stays. Later tests
  // reach dig → footings as seq 2 in SQL and as relations[1] in the model, so the order of the
  // links matters.
  sql::Connection db = testing_edits::fixture_db();
  run(db, R"sql(
DELETE FROM prj_relations; DELETE FROM prj_activities;
INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,dur_default,scales,mask,
  keep_until_phase,roof_only,cancelled,slot) VALUES
 (1,1,'A000','بداية','Mile','P1',0,0,'111111111',1,0,0,0),
 (1,2,'A100','حفر','Task','P1',10,0,'111111111',1,0,0,0),
 (1,3,'A200','صب القواعد','Task','P1',8,0,'111111111',1,0,0,0),
 (1,4,'A300','اعتماد المخططات','Task','P1',6,0,'111111111',1,0,0,0),
 (1,5,'A400','مباني','Task','P1',5,0,'111111111',1,0,0,0),
 (1,6,'A500','دهان','Task','P1',2,0,'111111111',1,0,0,0),
 (1,7,'A999','نهاية','FinMile','P1',0,0,'111111111',1,0,0,0);
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask) VALUES
 (1,1,'A000','A100','FS',0,'111111111'),(1,2,'A100','A200','FS',0,'111111111'),
 (1,3,'A200','A300','FS',0,'111111111'),(1,4,'A300','A400','FS',0,'111111111'),
 (1,5,'A400','A999','FS',0,'111111111'),(1,6,'A100','A500','FS',0,'111111111'),
 (1,7,'A500','A999','FS',0,'111111111');
)sql");
  return db;
}

TEST(RecoveryOptions, CrashAndParallelRankedWithAPlan) {
  auto db = chain_db();
  auto plan = compute_recovery_options(db, kProject);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->target_kind, "");
  EXPECT_FALSE(plan->target);
  EXPECT_EQ(plan->critical, 6u);  // the chain with both milestones

  std::set<std::string> seen;
  for (std::size_t i = 0; i < plan->options.size(); ++i) {
    const RecoveryOption& o = plan->options[i];
    // One text per option: the number is the new duration for a crash and the lag for a parallel,
    // with -1 if neither is set.
    seen.insert(o.kind + " " + o.act + (o.succ ? ">" + *o.succ : "") + " " +
                std::to_string(o.new_dur.value_or(o.lag.value_or(-1))));
    EXPECT_GE(o.saves, 1);
    if (i > 0) {
      const RecoveryOption& p = plan->options[i - 1];
      // Equal savings must put crash before parallel, which is also their alphabetical order.
      EXPECT_TRUE(p.saves > o.saves || (p.saves == o.saves && p.kind <= o.kind)) << i;
    }
  }
  // 10 → 8, 8 → 6, 5 → 4 (4 rounds 3.75 up); the paperwork is left alone;
  // dig may overlap footings by half its 10 days. Walls → finish is tried
  // (the finish milestone is critical) but cannot save anything.
  EXPECT_EQ(seen, (std::set<std::string>{"crash A100 8", "crash A200 6", "crash A400 4",
                                         "parallel A100>A200 5"}));
  // The overlap starts footings 5 working days after dig starts instead of 10, a gain of 5.
  // Crashing dig or footings gains 2 and crashing walls gains 1.
  EXPECT_EQ(plan->options[0].kind, "parallel");
  EXPECT_EQ(plan->options[0].act_name, "حفر");
  EXPECT_EQ(plan->options[0].succ_name, "صب القواعد");
  EXPECT_EQ(plan->options[0].old_dur, 10);

  // No target: the plan takes what helps on top of what it took, and never
  // uses one activity twice (crash A100 and crash A200 meet the parallel
  // option's ends).
  ASSERT_FALSE(plan->plan.empty());
  EXPECT_EQ(plan->plan[0], 0u);
  std::set<std::string> used;
  // Plan entries are positions in the options list, so they are resolved through it before the ids
  // are compared.
  for (std::uint64_t at : plan->plan) {
    const RecoveryOption& o = plan->options[at];
    EXPECT_TRUE(used.insert(o.act).second) << o.act;
    if (o.succ) {
      EXPECT_TRUE(used.insert(*o.succ).second) << *o.succ;
    }
  }
  EXPECT_LT(plan->plan_finish, plan->finish);
  // 3 crashes and 2 links tried alone, then the plan's trials (skipped
  // options are not tried).
  EXPECT_EQ(plan->tried, 5u + plan->plan.size());
}

TEST(RecoveryOptions, TargetsAndCandidates) {
  auto db = chain_db();
  // Both dates are set at once, so the next checks show which one wins; clearing the contract date
  // then uncovers the baseline.
  run(db, R"sql(
INSERT INTO prj_baselines(id,project_id,name,finish) VALUES (3,1,'b',46010);
UPDATE projects SET baseline_id=3, target_date=46020;
)sql");
  auto plan = compute_recovery_options(db, kProject);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->target_kind, "contract");
  EXPECT_EQ(plan->target, 46020);
  run(db, "UPDATE projects SET target_date=NULL");
  plan = compute_recovery_options(db, kProject);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->target_kind, "baseline");
  EXPECT_EQ(plan->target, 46010);
  // This needs the current finish to lie after day 46010, since the plan stops before its first
  // trial once the target is met.
  EXPECT_FALSE(plan->plan.empty());

  // Already on time: options still, no plan.
  run(db, "UPDATE prj_baselines SET finish=99999");
  plan = compute_recovery_options(db, kProject);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->options.empty());
  EXPECT_TRUE(plan->plan.empty());
  EXPECT_EQ(plan->plan_finish, plan->finish);

  // Done activities and paperwork names are never candidates.
  run(db,
      "UPDATE prj_baselines SET finish=NULL;"
      "INSERT INTO prj_progress(project_id,act_id,actual_finish) VALUES (1,'A100',46005);"
      "INSERT INTO prj_progress(project_id,act_id,pct) VALUES (1,'A400',1);"
      "UPDATE prj_activities SET name='طلب صب' WHERE act_id='A200'");
  // Dig is done by its finish date and walls by pct alone, footings and approval are paperwork by
  // name, and what remains is shorter than 3 days. With no candidate left, not one trial runs. The
  // baseline's NULL finish also leaves the target kind empty.
  plan = compute_recovery_options(db, kProject);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->target_kind, "");
  EXPECT_TRUE(plan->options.empty());
  EXPECT_EQ(plan->tried, 0u);
}

TEST(RecoveryOptions, LinksThatAreNeverCandidates) {
  auto db = chain_db();
  // Only the dig → footings link could overlap; make it each kind of link
  // that may not.
  for (const char* change : {"kind='SS'", "lag=-1", "disabled=1"}) {
    SCOPED_TRACE(change);
    // The savepoint takes back each change, so every round starts from the same chain.
    run(db, "SAVEPOINT t");
    run(db, (std::string("UPDATE prj_relations SET ") + change + " WHERE seq=2").c_str());
    // Disabling the link alone would leave footings without a predecessor. The FF link keeps the
    // pair tied without being an FS link that could overlap.
    if (std::string(change) == "disabled=1")
      run(db,
          "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask) VALUES "
          "(1,8,'A100','A200','FF',0,'111111111')");
    auto plan = compute_recovery_options(db, kProject);
    ASSERT_TRUE(plan) << plan.error();
    // Only an overlap that starts from dig is ruled out; crashes and other links may still give
    // options.
    for (const RecoveryOption& o : plan->options) EXPECT_NE(o.kind + o.act, "parallelA100");
    run(db, "ROLLBACK TO t; RELEASE t");
  }
}

TEST(RecoveryOptions, Refusals) {
  auto db = chain_db();
  run(db,
      "INSERT INTO projects(id,code,name,model_idx,start_date,calendar_id,template_id,"
      "template_version,kind) VALUES (2,'S','s',1,46000,1,1,1,'scratch')");
  // The kind is checked before the model is loaded, so this project needs no activities.
  EXPECT_EQ(error_of(compute_recovery_options(db, 2)),
            "«إزاي ألحق التأخير» متاح لمشاريع القالب دلوقتي");
  EXPECT_EQ(error_of(compute_recovery_options(db, 9)), "المشروع غير موجود");
  run(db, "UPDATE projects SET start_date=NULL WHERE id=1");
  // An error on the way to the first schedule reaches the caller as it is, unlike a refused trial,
  // which is only skipped.
  EXPECT_EQ(error_of(compute_recovery_options(db, kProject)),
            "تاريخ البداية أو تاريخ القواعد مطلوب");
}

TEST(RecoveryOptions, VariantLeavesTheModelAsItCame) {
  auto db = chain_db();
  auto pm = load_project_model(db, kProject);
  ASSERT_TRUE(pm) << pm.error();
  // Footings now has a manual duration and dig has none, so the trial below covers both ways of
  // undoing: writing 7 back and erasing the new entry.
  pm->manual_durations["A200"] = 7;
  const auto before_manual = pm->manual_durations;
  const auto before_rel = pm->tpl.relations[1];
  auto base = reschedule_variant(*pm, {}, {});
  auto shorter = reschedule_variant(*pm, {{"A200", 3}, {"A100", 4}}, {{1, 2}});
  ASSERT_TRUE(base && shorter);
  EXPECT_LT(*shorter, *base);
  EXPECT_EQ(pm->manual_durations, before_manual);
  EXPECT_EQ(pm->tpl.relations[1].kind, before_rel.kind);
  EXPECT_EQ(pm->tpl.relations[1].lag, before_rel.lag);
  // Scheduling once more would also show a leftover change that the field checks above do not look
  // at.
  EXPECT_EQ(reschedule_variant(*pm, {}, {}), base);
}

TEST(RecoveryOptions, PaperworkWords) {
  EXPECT_TRUE(is_paperwork_activity("اعتماد المخططات"));
  EXPECT_TRUE(is_paperwork_activity("صرف الدفعة الثانية"));
  // Letters touching the word on both sides do not hide it, because the search is for a substring.
  EXPECT_TRUE(is_paperwork_activity("xطلبx"));
  EXPECT_FALSE(is_paperwork_activity("صب القواعد"));
  EXPECT_FALSE(is_paperwork_activity(""));
}

}  // namespace
}  // namespace orvel
