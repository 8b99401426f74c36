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
#include "store/engine_match_testing.h"
#include "store/projects.h"
#include "store/schedule_view.h"
#include "store/seed.h"
#include "store/template_versions.h"

namespace orvel {
namespace {

// Seven days after 46023, which is 2026-01-01.
constexpr Day kStart = 46030;  // early January 2026

// Reaches each schedule by two roads and compares them: `recalc_project_results` works from the
// stored project, while `schedule_model` runs directly on the loaded template and calendar.
TEST(SeededProjects, EveryModelIsCreatedScheduledAndViewedAsTheEngineSays) {
  sql::Connection db = testing::memory_database();
  auto seeded = seed_database(db, seed_document());
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_TRUE(ensure_xer_template(db, seed_document()));
  auto d = default_template_and_calendar(db);
  ASSERT_TRUE(d) << d.error();
  auto tpl = load_template(db, d->template_id);
  ASSERT_TRUE(tpl) << tpl.error();
  // Without this count, an empty model list would let the loop below pass without checking
  // anything.
  ASSERT_EQ(tpl->models.size(), 18u);
  ASSERT_GT(tpl->activities.size(), 1000u);
  auto calendar = load_work_calendar(db, d->calendar_id);
  ASSERT_TRUE(calendar) << calendar.error();

  for (const VillaModel& model : tpl->models) {
    // Adds the model's name to each failure inside the loop.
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
    // Must describe the project just stored: phase 1.0, default weights and only a start date.
    // Other inputs here would give a different schedule.
    auto expected = schedule_model(*tpl, model, sel, duration_scale(model, ModelWeights{}), {},
                                   *calendar, ProjectDates{kStart, std::nullopt, std::nullopt});
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_GT(expected->schedule.rows.size(), 100u);
    ASSERT_EQ(calc->schedule.rows.size(), expected->schedule.rows.size());
    EXPECT_EQ(calc->schedule.finish, expected->schedule.finish);

    auto view = testing::expect_matches_engine(db, *id, *tpl, sel, expected->schedule);
    ASSERT_TRUE(view);
    std::set<std::string> bands;
    std::size_t named = 0;
    for (const SchedulePhase& p : view->phases) {
      bands.insert(p.wbs);
      // Adds one for a phase whose name is more than its bare WBS code.
      named += p.name != p.wbs;
    }
    // The division rounds down: with 9 bands at least 5 named phases are needed.
    EXPECT_GT(named, bands.size() / 2);  // the export template names most bands
  }
}

}  // namespace
}  // namespace orvel
