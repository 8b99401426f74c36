// The whole road on the built-in seed: one project per villa model from a
// freshly seeded database, scheduled, stored and viewed as the engine says.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/db_seed.h"
#include "store/db_testing.h"
#include "store/projects.h"
#include "store/schedule_view.h"
#include "store/seed.h"
#include "store/template_versions.h"

namespace orvel {
namespace {

constexpr Day kStart = 46030;  // early January 2026

TEST(SeededProjects, EveryModelIsCreatedScheduledAndViewedAsTheEngineSays) {
  sql::Connection db = testing::memory_database();
  auto seeded = seed_database(db, seed_document());
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_TRUE(ensure_xer_template(db, seed_document()));
  auto d = default_template_and_calendar(db);
  ASSERT_TRUE(d) << d.error();
  auto tpl = load_template(db, d->template_id);
  ASSERT_TRUE(tpl) << tpl.error();
  ASSERT_EQ(tpl->models.size(), 18u);
  ASSERT_GT(tpl->activities.size(), 1000u);
  auto calendar = load_work_calendar(db, d->calendar_id);
  ASSERT_TRUE(calendar) << calendar.error();

  for (const VillaModel& model : tpl->models) {
    SCOPED_TRACE(model.name);
    NewProjectRecord r;
    r.code = "M-" + std::to_string(model.index);
    r.name = model.name;
    r.model_idx = static_cast<std::int64_t>(model.index);
    r.start_date = kStart;
    r.calendar_id = d->calendar_id;
    r.template_id = d->template_id;
    auto id = insert_project_from_template(db, r);
    ASSERT_TRUE(id) << id.error();
    auto calc = recalc_project_results(db, *id);
    ASSERT_TRUE(calc) << calc.error();

    const ModelSelection sel = select_model(model, 1.0);
    auto expected = schedule_model(*tpl, model, sel, duration_scale(model, ModelWeights{}), {},
                                   *calendar, ProjectDates{kStart, std::nullopt, std::nullopt});
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_GT(expected->schedule.rows.size(), 100u);
    ASSERT_EQ(calc->schedule.rows.size(), expected->schedule.rows.size());
    EXPECT_EQ(calc->schedule.finish, expected->schedule.finish);

    std::map<std::string, CpmRow> want;
    for (const CpmRow& w : expected->schedule.rows) want[w.act_id] = w;
    auto st = sql::query(db,
                         "SELECT act_id,dur,es,ef,ls,lf,tf,critical,start,finish,late_start,"
                         "late_finish FROM prj_results WHERE project_id=?",
                         *id);
    ASSERT_TRUE(st);
    std::size_t stored = 0;
    auto read = sql::each_row(*st, [&](const sql::Statement& s) -> Status {
      ++stored;
      const CpmRow& w = want.at(s.text(0).value());
      EXPECT_EQ(s.i64(1).value(), w.dur);
      EXPECT_EQ(s.i64(2).value(), w.es);
      EXPECT_EQ(s.i64(3).value(), w.ef);
      EXPECT_EQ(s.i64(4).value(), w.ls);
      EXPECT_EQ(s.i64(5).value(), w.lf);
      EXPECT_EQ(s.i64(6).value(), w.tf);
      EXPECT_EQ(s.boolean(7).value(), w.critical);
      EXPECT_EQ(s.i64(8).value(), w.start);
      EXPECT_EQ(s.i64(9).value(), w.finish);
      EXPECT_EQ(s.i64(10).value(), w.late_start);
      EXPECT_EQ(s.i64(11).value(), w.late_finish);
      return ok();
    });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(stored, want.size());

    auto view = load_schedule(db, *id);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->project.activities, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(view->project.finish, expected->schedule.finish);
    ASSERT_EQ(view->rows.size(), want.size());
    std::map<std::string, std::multiset<std::string>> preds;
    for (const Relation& rel : effective_relations(*tpl))
      if (relation_applies(sel, rel) && want.contains(rel.pred) && want.contains(rel.succ))
        preds[rel.succ].insert(predecessor_text(rel));
    Day last_start = std::numeric_limits<Day>::min();
    std::set<std::string> wbs_in_rows;
    for (const ScheduleRow& row : view->rows) {
      const CpmRow& w = want.at(row.act_id);
      EXPECT_EQ(row.start, w.start);
      EXPECT_EQ(row.finish, w.finish);
      EXPECT_EQ(row.dur, w.dur);
      EXPECT_EQ(row.tf, w.tf);
      EXPECT_EQ(row.critical, w.critical);
      EXPECT_GE(row.start, last_start);
      last_start = row.start;
      EXPECT_EQ(std::multiset<std::string>(row.preds.begin(), row.preds.end()), preds[row.act_id])
          << row.act_id;
      wbs_in_rows.insert(row.wbs);
    }
    std::set<std::string> bands;
    std::size_t named = 0;
    for (const SchedulePhase& p : view->phases) {
      bands.insert(p.wbs);
      named += p.name != p.wbs;
    }
    EXPECT_EQ(bands, wbs_in_rows);
    EXPECT_GT(named, bands.size() / 2);  // the export template names most bands
  }
}

}  // namespace
}  // namespace orvel
