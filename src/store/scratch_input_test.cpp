/*
 * Checks how stored scratch projects become a schedule, using a seeded database. The fixture's
 * helpers insert projects, activities and links with plain SQL, so rows can hold values that the
 * store's own input checks refuse. The tests then compute the schedule and compare durations,
 * early starts and error texts.
 */
#include "store/scratch_input.h"

#include <gtest/gtest.h>

#include "store/catalog.h"
#include "store/projects.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

class ScratchInput : public testing_support::SeededDb {
 protected:
  // The start is pasted into the SQL as text, so a test can pass NULL as well as a day number. The
  // code is built from the current project count, which keeps successive projects apart.
  std::int64_t scratch(const std::string& start_sql) {
    auto d = default_template_and_calendar(db);
    EXPECT_TRUE(d);
    EXPECT_TRUE(sql::execute(db,
                             "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
                             "template_version,kind,start_date) VALUES "
                             "('S-'||(SELECT count(*) FROM projects),'s',1,?,?,1,'scratch'," +
                                 start_sql + ")",
                             d->calendar_id, d->template_id));
    return db.last_insert_rowid();
  }
  // The id also serves as the name, and dur is a real so that fractions can be stored.
  void act(std::int64_t p, int seq, const std::string& id, double dur, const std::string& type) {
    auto r = sql::execute(db,
                          "INSERT INTO prj_activities(project_id,seq,act_id,name,kind,"
                          "dur_default,scales,mask,keep_until_phase,roof_only,cancelled,slot,"
                          "act_type) VALUES (?,?,?,?,'Task',?,0,'',0,0,0,0,?)",
                          p, seq, id, id, dur, type);
    // In a helper this assertion returns from the helper only; the test itself carries on.
    ASSERT_TRUE(r) << r.error();
  }
  void link(std::int64_t p, int seq, const std::string& a, const std::string& b,
            const std::string& kind, int disabled) {
    auto r = sql::execute(db,
                          "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                          "disabled,origin) VALUES (?,?,?,?,?,0,'',?,'custom')",
                          p, seq, a, b, kind, disabled);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(ScratchInput, StoredRowsBecomeTheNetwork) {
  const std::int64_t p = scratch("46030");
  // Texts the schema's checks refuse can still come from an older file.
  ASSERT_TRUE(db.exec("PRAGMA ignore_check_constraints=ON"));
  // A lasts 4 days once its fraction is dropped, so B and C, both linked from its finish, start at
  // offset 4.
  act(p, 0, "A", 4.7, "task");
  act(p, 1, "B", 2, "weird");
  act(p, 2, "C", 5, "finish_ms");
  link(p, 0, "A", "B", "FS", 0);
  link(p, 1, "A", "C", "xx", 0);  // unknown kind: FS
  link(p, 2, "C", "A", "FS", 1);  // disabled: would be a loop
  auto s = compute_scratch_schedule(db, p);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->start, 46030);
  // Fatal on a mismatch, because the lines below index three rows, which come in seq order.
  ASSERT_EQ(s->schedule.rows.size(), 3u);
  EXPECT_EQ(s->schedule.rows[0].dur, 4);  // 4.7 drops its fraction
  EXPECT_EQ(s->schedule.rows[1].dur, 2);  // an unknown type is a task
  EXPECT_EQ(s->schedule.rows[1].es, 4);
  // C is stored with 5 days and handed over with 5; the engine makes it 0 because of its type.
  EXPECT_EQ(s->schedule.rows[2].dur, 0);  // finish milestone
  EXPECT_EQ(s->schedule.rows[2].es, 4);   // FS from A
  EXPECT_FALSE(s->footing_found);

  // The recalculation takes the scratch road and stores the same rows.
  auto calc = recalc_project_results(db, p);
  ASSERT_TRUE(calc) << calc.error();
  EXPECT_EQ(calc->schedule.rows.size(), 3u);
}

TEST_F(ScratchInput, EmptyNetworkAndMissingStart) {
  const std::int64_t empty = scratch("46030");
  auto s = compute_scratch_schedule(db, empty);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->schedule.rows.empty());
  // With no activities the finish falls on the start day itself.
  EXPECT_EQ(s->schedule.finish, 46030);

  const std::int64_t no_start = scratch("NULL");
  EXPECT_EQ(error_of(compute_scratch_schedule(db, no_start)), "تاريخ بداية المشروع مطلوب");
  // No project has this id, and the query's own error comes through unchanged, unlike the missing
  // start, which has its own text.
  EXPECT_EQ(error_of(compute_scratch_schedule(db, 4242)), sql::kNoRows);
}

}  // namespace
}  // namespace orvel
