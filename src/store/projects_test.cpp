/*
 * Exercises the project store's calls against an in-memory SQLite database holding a small
 * synthetic template, 18 models and one calendar, and checks both the returned values and the rows
 * left behind. A typical test creates a project through the fixture's helpers, bends its rows with
 * raw SQL into the state it needs, calls the store, and reads the outcome back with SQL. Creating
 * a project stores no schedule, so tests that need result rows or milestones must run
 * recalc_project_results first. gtest builds a new fixture for each test and SetUp seeds its
 * database again, so tests do not depend on one another's rows. Error messages are compared word
 * for word, so rewording one in the store means changing it here too.
 */
#include "store/projects.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/engine_match_testing.h"
#include "store/form_lists.h"
#include "store/projects_testing.h"
#include "store/schedule_view.h"
#include "store/template_versions.h"
#include "store/tracking.h"

namespace orvel {
namespace {

constexpr Day kStart = 46030;  // early January 2026

// Adds to the seeded database the ids of its default template and calendar, plus helpers that
// create projects and run SQL. The helpers report failures through gtest, so a test body can use
// their return values directly.
class ProjectStore : public testing_support::SeededDb {
 protected:
  // The base SetUp has to run first: it inserts the template and the calendar that
  // default_template_and_calendar then looks up.
  void SetUp() override {
    SeededDb::SetUp();
    auto defaults = default_template_and_calendar(db);
    ASSERT_TRUE(defaults) << defaults.error();
    template_id = defaults->template_id;
    calendar_id = defaults->calendar_id;
  }

  // Fills in just what creation needs; plot, end phase and the other dates keep their defaults,
  // and tests change the returned copy. Model 1 in the synthetic catalogue has no basement, one
  // floor and no stair house on the roof.
  NewProjectRecord record(const std::string& code, std::int64_t model_idx = 1) {
    NewProjectRecord r;
    r.code = code;
    r.name = "مشروع " + code;
    r.model_idx = model_idx;
    r.start_date = kStart;
    r.calendar_id = calendar_id;
    r.template_id = template_id;
    return r;
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
  // insert the test is marked failed and goes on with id 0.
  std::int64_t create(const NewProjectRecord& r) {
    auto id = insert_project_from_template(db, r);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // Creates the project and stores its schedule, for tests that read prj_results, list figures or
  // milestones. A failed calculation is reported, but the id is still returned.
  std::int64_t create_and_calc(const std::string& code, std::int64_t model_idx = 1) {
    std::int64_t id = create(record(code, model_idx));
    auto calc = recalc_project_results(db, id);
    EXPECT_TRUE(calc) << calc.error();
    return id;
  }

  // Reads the first column of the first row as text. SQL NULL comes back as the visible marker
  // "<null>", so an expectation can tell it from an empty string.
  std::string text(const std::string& query) {
    auto row = sql::query_row(db, query);
    EXPECT_TRUE(row) << row.error();
    if (!row) return {};
    auto t = row->opt_text(0);
    // Two layers are unwrapped here: the Result of reading the column, then the optional that is
    // empty for NULL.
    return t && *t ? **t : "<null>";
  }

  // ASSERT_TRUE leaves just this helper when a statement fails, not the calling test. The test is
  // marked failed with the statement's text and continues, so later expectations may fail as a
  // consequence.
  void exec(const std::string& statement) {
    auto r = db.exec(statement);
    ASSERT_TRUE(r) << r.error() << " in " << statement;
  }

  // Both ids stay 0 until SetUp has read the defaults; record() copies them into each new project.
  std::int64_t template_id = 0;
  std::int64_t calendar_id = 0;
};

// ---- every model from a freshly seeded database -----------------------------

TEST_F(ProjectStore, EveryModelIsCreatedScheduledAndViewedAsTheEngineSays) {
  auto tpl = load_template(db, template_id);
  ASSERT_TRUE(tpl) << tpl.error();
  auto calendar = load_work_calendar(db, calendar_id);
  ASSERT_TRUE(calendar) << calendar.error();
  ASSERT_EQ(tpl->models.size(), 18u);
  // Counts the template's rows without regard to masks or cancellation. The synthetic template has
  // six, among them the cancelled X and B, which applies only with a basement.
  const std::int64_t tpl_acts =
      count("SELECT count(*) FROM tpl_activities WHERE template_id=" + std::to_string(template_id));

  for (const VillaModel& model : tpl->models) {
    // Adds the model's name to failures inside the loop, which would otherwise look alike for all
    // 18 models.
    SCOPED_TRACE(model.name);
    const std::int64_t id =
        create(record("M-" + std::to_string(model.index), static_cast<std::int64_t>(model.index)));
    // The count is the same for each model, so creation copies activities that the model's mask
    // excludes. Selection by model is left to scheduling.
    EXPECT_EQ(count("SELECT count(*) FROM prj_activities WHERE project_id=" + std::to_string(id)),
              tpl_acts);
    auto calc = recalc_project_results(db, id);
    ASSERT_TRUE(calc) << calc.error();

    // Computes the expected schedule straight from the template and the engine, bypassing the
    // project tables. A mistake in copying to or loading from prj_activities and prj_relations
    // therefore shows up as a difference.
    const ModelSelection sel = select_model(model, 1.0);
    // Default weights and a lone start date mirror what record() produces. If the helper starts
    // setting other dates, this call has to follow.
    auto expected = schedule_model(*tpl, model, sel, duration_scale(model, ModelWeights{}), {},
                                   *calendar, ProjectDates{kStart, std::nullopt, std::nullopt});
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_EQ(calc->schedule.rows.size(), expected->schedule.rows.size());
    EXPECT_EQ(calc->schedule.finish, expected->schedule.finish);
    // The template has two milestones, so more than two rows means real work was scheduled.
    // Without this, two empty schedules would count as a match.
    EXPECT_GT(expected->schedule.rows.size(), 2u);

    // Inside namespace orvel this name resolves to orvel::testing, the project's own helpers, and
    // not to gtest's ::testing.
    testing::expect_matches_engine(db, id, *tpl, sel, expected->schedule);
  }
}

// ---- creation ----------------------------------------------------------------

TEST_F(ProjectStore, CreationCopiesTheTemplateAndCleansThePlot) {
  NewProjectRecord r = record("A-1");
  r.plot.block = " 12 ";
  r.plot.plot_no = "   ";
  // The no-break space and the ideographic space are not ASCII, so a trim that knew just blanks
  // and tabs would leave them around the name.
  r.plot.area = "\u00a0المطلاع\u3000";
  const std::int64_t id = create(r);
  const std::string pid = std::to_string(id);
  EXPECT_EQ(text("SELECT block FROM projects WHERE id=" + pid), "12");
  // A plot field of nothing but spaces is stored as NULL, not as an empty string.
  EXPECT_EQ(text("SELECT plot_no FROM projects WHERE id=" + pid), "<null>");
  EXPECT_EQ(text("SELECT area FROM projects WHERE id=" + pid), "المطلاع");
  EXPECT_EQ(text("SELECT kind||'/'||status||'/'||template_version FROM projects WHERE id=" + pid),
            "template/active/1");
  EXPECT_EQ(
      count("SELECT count(*) FROM prj_relations WHERE origin='template' AND project_id=" + pid),
      count("SELECT count(*) FROM tpl_relations WHERE template_id=" + std::to_string(template_id)));
  // IS NOT compares NULL like a value, so a row whose orig_name was left NULL beside a real name
  // would be counted. With <> it would slip through.
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities WHERE orig_name IS NOT name AND "
                  "project_id=" +
                  pid),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE project_id=" + pid), 0);
  // The audit row carries no user, and its entity_id is text, hence the quotes around the number.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='create' AND entity='project' "
                  "AND user_id IS NULL AND entity_id='" +
                  pid + "'"),
            1);
}

// Checks three refusals: a code already in use, an end phase the model does not list, and a
// template id that does not exist. After each one the row counts must equal those taken before, so
// a partly written project would be noticed.
TEST_F(ProjectStore, DuplicateCodeOrRefusedPhaseLeavesNothingBehind) {
  create(record("A-1"));
  // Includes audit_log, since a refused creation must not leave a "create" entry either.
  const auto before = [&] {
    return std::vector<std::int64_t>{
        count("SELECT count(*) FROM projects"), count("SELECT count(*) FROM prj_activities"),
        count("SELECT count(*) FROM prj_relations"), count("SELECT count(*) FROM audit_log")};
  };
  const auto snapshot = before();
  auto dup = insert_project_from_template(db, record("A-1"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "رقم المشروع A-1 مستخدم من قبل");
  EXPECT_EQ(before(), snapshot);

  NewProjectRecord bad = record("A-2");
  // Model 1 has no phase 12 in its list, and the value is refused as it stands, with no rounding
  // to a neighbouring phase.
  bad.end_phase = 12;
  auto refused = insert_project_from_template(db, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "«حتى مرحلة» غير موجودة في قائمة هذا النموذج");
  EXPECT_EQ(before(), snapshot);

  NewProjectRecord missing = record("A-3");
  missing.template_id = 999;
  auto no_tpl = insert_project_from_template(db, missing);
  ASSERT_FALSE(no_tpl);
  // The error of the failed template lookup reaches the caller unchanged, without a message of its
  // own.
  EXPECT_EQ(no_tpl.error(), sql::kNoRows);
  EXPECT_EQ(before(), snapshot);
}

// Only SQLite's own wording for a broken UNIQUE rule is turned into the "code already used"
// message. Other text, even the similar lower-case one here, is passed on so that the real cause
// is not hidden.
TEST(UniqueViolation, OnlyUniqueErrorsBecomeTheCodeMessage) {
  EXPECT_EQ(project_insert_error("X", "UNIQUE constraint failed: projects.code"),
            "رقم المشروع X مستخدم من قبل");
  EXPECT_EQ(project_insert_error("X", "unique constraint"), "unique constraint");
}

// ---- model loading and recalculation -----------------------------------------

TEST_F(ProjectStore, EndPhaseTrimsWholeWbsGroups) {
  // Phases are judged per WBS group, not per activity. With end phase 13, A stays despite its
  // phase 30 because S in the same group has 5; B goes, being alone in G2 with 30; C stays as a
  // slot despite 99; D stays because 13 is not past 13.
  const std::int64_t id = create(record("T-1"));
  const std::string pid = std::to_string(id);
  // Build a small custom network: group G1 phases 5 and 30 (kept for end 5),
  // group G2 only phase 30 (dropped), group G3 only slots (kept), G4 at exactly 13.
  exec("DELETE FROM prj_relations WHERE project_id=" + pid);
  // Runs after the relations are gone, so at no point does a relation name a deleted activity.
  exec("DELETE FROM prj_activities WHERE project_id=" + pid);
  auto add = [&](int seq, const std::string& act, const std::string& wbs, double phase, int slot) {
    exec(
        "INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,dur_default,scales,"
        "mask,keep_until_phase,roof_only,cancelled,slot) VALUES (" +
        pid + "," + std::to_string(seq) + ",'" + act + "','" + act + "','Task','" + wbs +
        "',1,0,'111111111'," + std::to_string(phase) + ",0,0," + std::to_string(slot) + ")");
  };
  add(0, "S", "G1", 5, 0);
  add(1, "A", "G1", 30, 0);
  add(2, "B", "G2", 30, 0);
  add(3, "C", "G3", 99, 1);
  add(4, "D", "G4", 13, 0);
  auto rel = [&](int seq, const std::string& p, const std::string& s, int disabled) {
    exec(
        "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,roof_cond,disabled)"
        " VALUES (" +
        pid + "," + std::to_string(seq) + ",'" + p + "','" + s + "','FS',0,'111111111',''," +
        std::to_string(disabled) + ")");
  };
  // The disabled flag is 1 here. Loading must keep such a relation and its flag, and leave it to
  // later steps to ignore it.
  rel(0, "S", "A", 1);
  rel(1, "A", "B", 0);
  rel(2, "A", "D", 0);

  // No end phase is set yet, so nothing is trimmed: all five activities and three relations load,
  // including the disabled one.
  auto whole = load_project_model(db, id);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->tpl.activities.size(), 5u);
  EXPECT_EQ(whole->tpl.relations.size(), 3u);

  exec("UPDATE projects SET end_phase=13 WHERE id=" + pid);
  auto trimmed = load_project_model(db, id);
  ASSERT_TRUE(trimmed) << trimmed.error();
  std::vector<std::string> ids;
  for (const Activity& a : trimmed->tpl.activities) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"S", "A", "C", "D"}));
  ASSERT_EQ(trimmed->tpl.relations.size(), 2u);  // A->B dropped, disabled S->A kept
  EXPECT_EQ(trimmed->tpl.relations[0].pred, "S");
  EXPECT_TRUE(trimmed->tpl.relations[0].disabled);
  EXPECT_EQ(trimmed->tpl.relations[1].succ, "D");

  // The limit is compared as a real number: 13 lies past 12.9, so D is dropped now and S, A and C
  // remain.
  exec("UPDATE projects SET end_phase=12.9 WHERE id=" + pid);
  auto tighter = load_project_model(db, id);
  ASSERT_TRUE(tighter);
  EXPECT_EQ(tighter->tpl.activities.size(), 3u);  // D's group (13) goes
}

TEST_F(ProjectStore, ModelCarriesWeightsManualDurationsAndCatalogue) {
  const std::int64_t id = create(record("W-1", 5));
  const std::string pid = std::to_string(id);
  // Picks the second activity by position: the lowest seq plus one. It is cancelled as well, which
  // shows that a manual duration is loaded even for a cancelled row.
  exec("UPDATE prj_activities SET cancelled=1, manual_dur=7.5 WHERE project_id=" + pid +
       " AND seq=(SELECT min(seq) FROM prj_activities WHERE project_id=" + pid + ")+1");
  exec("UPDATE projects SET w_adjust=1.25 WHERE id=" + pid);
  auto pm = load_project_model(db, id);
  ASSERT_TRUE(pm) << pm.error();
  EXPECT_EQ(pm->model.index, 5u);
  // The whole catalogue is loaded along with the project, while pm->model is the single model the
  // project uses.
  EXPECT_EQ(pm->tpl.models.size(), 18u);
  EXPECT_DOUBLE_EQ(pm->weights.w_adjust, 1.25);
  ASSERT_EQ(pm->manual_durations.size(), 1u);
  EXPECT_DOUBLE_EQ(pm->manual_durations.begin()->second, 7.5);
  EXPECT_EQ(pm->start_date, kStart);

  auto missing = load_project_model(db, 4242);
  ASSERT_FALSE(missing);
  // The two lookups word a missing project differently: load_project_model names the id,
  // require_live_project does not.
  EXPECT_EQ(missing.error(), "المشروع 4242 غير موجود");
  EXPECT_EQ(error_of(require_live_project(db, 4242)), "المشروع غير موجود");
}

// Load order follows seq, not the order of insertion. F, given seq -1, comes first; at seq 1 the
// template's A precedes the custom Z; the rest keep their template order, giving F, S, A, Z, B, C,
// X.
TEST_F(ProjectStore, ActivitiesComeInSeqOrderCustomRowsAfterTemplateRows) {
  const std::int64_t id = create(record("O-1"));
  const std::string pid = std::to_string(id);
  // Rows stored out of order: a custom row sharing seq 1, and a row moved first.
  exec(
      "INSERT INTO prj_activities(project_id,seq,act_id,name,kind,dur_default,scales,mask,"
      "keep_until_phase,roof_only,cancelled,slot,is_custom) VALUES (" +
      pid + ",1,'Z','z','Task Dependent',1,0,'111111111',99,0,0,0,1)");
  exec("UPDATE prj_activities SET seq=-1 WHERE act_id='F' AND project_id=" + pid);
  auto pm = load_project_model(db, id);
  ASSERT_TRUE(pm) << pm.error();
  std::vector<std::string> ids;
  for (const Activity& a : pm->tpl.activities) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"F", "S", "A", "Z", "B", "C", "X"}));
}

// The enabled flag does not affect existing projects, which keep calculating after their model is
// switched off. Only a model absent from the catalogue is an error.
TEST_F(ProjectStore, DisabledModelStillSchedulesAndMissingModelIsReported) {
  const std::int64_t id = create(record("D-1", 3));
  exec("UPDATE models SET enabled=0 WHERE idx=3");
  EXPECT_TRUE(recalc_project_results(db, id));
  // With foreign keys enforced, SQLite would reject model 77. Switching them on again does not
  // recheck existing rows, so the dangling reference stays for the load below to find.
  exec("PRAGMA foreign_keys=OFF");
  exec("UPDATE projects SET model_idx=77 WHERE id=" + std::to_string(id));
  exec("PRAGMA foreign_keys=ON");
  EXPECT_EQ(error_of(load_project_model(db, id)), "النموذج غير موجود");
}

TEST_F(ProjectStore, FailedRecalculationKeepsTheLastResults) {
  const std::int64_t id = create_and_calc("R-1");
  const std::string pid = std::to_string(id);
  // An old, fixed timestamp makes it visible if the failed calculation touches the project row.
  exec("UPDATE projects SET updated_at='2000-01-01 00:00:00' WHERE id=" + pid);
  const std::int64_t rows = count("SELECT count(*) FROM prj_results WHERE project_id=" + pid);
  // Guards the comparisons below, which would hold trivially if there were no results to lose.
  ASSERT_GT(rows, 0);

  exec("UPDATE projects SET start_date=NULL, footing_date=NULL WHERE id=" + pid);
  auto no_dates = recalc_project_results(db, id);
  ASSERT_FALSE(no_dates);
  EXPECT_EQ(no_dates.error(), "تاريخ البداية أو تاريخ القواعد مطلوب");
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE project_id=" + pid), rows);
  EXPECT_EQ(text("SELECT updated_at FROM projects WHERE id=" + pid), "2000-01-01 00:00:00");

  // Puts the start date back, so that the next refusal can come only from the deletion and not
  // from missing dates.
  exec("UPDATE projects SET start_date=" + std::to_string(kStart) + " WHERE id=" + pid);
  ASSERT_TRUE(soft_delete_project(db, id));
  EXPECT_EQ(error_of(recalc_project_results(db, id)), "المشروع غير موجود");
  // Removal is a soft delete: the stored results remain, and the refused calculation does not
  // clear them.
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE project_id=" + pid), rows);
}

// Plants a result for an activity the project does not have. A recalculation that merely updated
// matching rows would leave it behind, so its absence shows that the old set is removed before or
// while the new one is written.
TEST_F(ProjectStore, RecalculationReplacesTheWholeSet) {
  const std::int64_t id = create_and_calc("R-2");
  const std::string pid = std::to_string(id);
  exec(
      "INSERT INTO prj_results(project_id,act_id,dur,es,ef,ls,lf,tf,critical,start,finish,"
      "late_start,late_finish) VALUES (" +
      pid + ",'STALE',0,0,0,0,0,0,0,0,0,0,0)");
  auto calc = recalc_project_results(db, id);
  ASSERT_TRUE(calc);
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE act_id='STALE'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE project_id=" + pid),
            static_cast<std::int64_t>(calc->schedule.rows.size()));
}

// ---- list, dates, removal, milestones -----------------------------------------

TEST_F(ProjectStore, ListShowsFiguresAndNewestChangeFirst) {
  const std::int64_t a = create(record("L-1"));      // never calculated
  const std::int64_t b = create_and_calc("L-2", 2);  // calculated
  // Gives both projects the same time, so their order depends on the tie-break alone.
  exec("UPDATE projects SET updated_at='2030-01-01 00:00:00'");
  auto list = list_project_summaries(db);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, b);  // equal times: higher id first
  const ProjectSummary& fresh = (*list)[1];
  EXPECT_EQ(fresh.id, a);
  // Without stored results the start falls back to the project's own date, the finish is empty and
  // both counts are 0.
  EXPECT_EQ(fresh.start, kStart);
  EXPECT_EQ(fresh.finish, std::nullopt);
  EXPECT_EQ(fresh.activities, 0);
  EXPECT_EQ(fresh.critical, 0);
  EXPECT_EQ(fresh.kind, "template");
  EXPECT_FALSE(fresh.model_name.empty());
  EXPECT_GT((*list)[0].activities, 0);
  EXPECT_GT((*list)[0].critical, 0);
  EXPECT_TRUE((*list)[0].finish.has_value());

  // A footing-anchored project without a start date lists its earliest stored start.
  ASSERT_TRUE(update_project_dates(db, b, std::nullopt, std::nullopt, kStart + 60));
  list = list_project_summaries(db);
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)[1].id, b);  // the hand-set future time of `a` stays ahead
  EXPECT_EQ((*list)[1].start_date, std::nullopt);
  EXPECT_EQ((*list)[1].footing_date, kStart + 60);
  EXPECT_EQ((*list)[1].start,
            count("SELECT min(start) FROM prj_results WHERE project_id=" + std::to_string(b)));

  // Newest change first, ties by the higher id, whatever order the rows lie in.
  const std::int64_t c = create(record("L-3"));
  const std::int64_t d = create(record("L-4"));
  // Expected order: b with 2031 first, then d, one second newer than the other two, then c and a,
  // which tie and go by the higher id. Insertion order was a, b, c, d, so neither it nor its
  // reverse passes.
  const std::pair<std::int64_t, const char*> times[] = {{a, "2029-05-01 10:00:00"},
                                                        {b, "2031-01-01 00:00:00"},
                                                        {c, "2029-05-01 10:00:00"},
                                                        {d, "2029-05-01 10:00:01"}};
  for (const auto& [id, at] : times) {
    exec("UPDATE projects SET updated_at='" + std::string(at) + "' WHERE id=" + std::to_string(id));
  }
  list = list_project_summaries(db);
  ASSERT_TRUE(list);
  std::vector<std::int64_t> order;
  for (const ProjectSummary& s : *list) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{b, d, c, a}));

  // Many projects, few distinct times: the order SQLite itself gives.
  for (int i = 0; i < 16; ++i) create(record("M-" + std::to_string(i)));
  // Spreads 20 projects over five times through id * 7 % 5; id 3, for instance, gives 21 % 5 = 1
  // and so 2030-01-01. The remainder 0 yields day 00, which is no real date but still sorts
  // correctly, as the column is compared as text.
  exec("UPDATE projects SET updated_at='2030-01-0' || (id * 7 % 5) || ' 00:00:00'");
  list = list_project_summaries(db);
  ASSERT_TRUE(list);
  order.clear();
  for (const ProjectSummary& s : *list) order.push_back(s.id);
  std::vector<std::int64_t> expected;
  auto st = db.prepare("SELECT id FROM projects ORDER BY updated_at DESC, id DESC");
  ASSERT_TRUE(st);
  ASSERT_TRUE(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
    expected.push_back(*r.i64(0));
    return ok();
  }));
  EXPECT_EQ(order, expected);
}

TEST_F(ProjectStore, DateRules) {
  const std::int64_t id = create(record("DT-1"));
  // Inserted by hand because insert_project_from_template creates projects of kind 'template', and
  // the rules for 'scratch' projects differ.
  exec(
      "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version,kind,"
      "start_date) VALUES ('S-1','scratch',1," +
      std::to_string(calendar_id) + "," + std::to_string(template_id) + ",1,'scratch',45000)");
  // Must be read directly after the insert, since a later insert on this connection would change
  // the value.
  const std::int64_t scratch = db.last_insert_rowid();
  // The fields follow the argument order of update_project_dates. An empty error means the call
  // must succeed.
  struct Case {
    std::int64_t project;
    std::optional<Day> start, target, footing;
    std::string error;
  };
  // The bounds differ: a target on the start day is refused (45000 and 45000), while footings on
  // the start day are accepted and one day earlier, 44999, is not. Row order matters as well,
  // because the checks after the loop read what the last successful case for id stored.
  const Case cases[] = {
      {id, std::nullopt, 45100, std::nullopt, "أدخل تاريخ البداية أو تاريخ بداية القواعد"},
      {4242, 45000, std::nullopt, std::nullopt, "المشروع غير موجود"},
      {scratch, std::nullopt, std::nullopt, 45000, "تاريخ بداية المشروع مطلوب"},
      {scratch, 45000, std::nullopt, 45000, "تاريخ القواعد غير متاح للمشاريع المُنشأة من الصفر"},
      {id, 45000, 45000, std::nullopt, "النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"},
      {id, 45000, std::nullopt, 44999,
       "تاريخ بداية القواعد لا يمكن أن يكون قبل تاريخ بداية المشروع"},
      {id, 45000, std::nullopt, 45000, ""},
      {id, std::nullopt, 40000, 45000, ""},  // footing only: the target is not compared
      {scratch, 45000, 45001, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Status s = update_project_dates(db, c.project, c.start, c.target, c.footing);
    EXPECT_EQ(s ? std::string() : s.error(), c.error);
  }
  // quote() turns NULL into the word NULL. Joining a bare NULL with || would make the whole text
  // NULL.
  EXPECT_EQ(text("SELECT quote(start_date)||' '||quote(target_date)||' '||quote(footing_date) "
                 "FROM projects WHERE id=" +
                 std::to_string(id)),
            "NULL 40000 45000");
  // Two cases succeeded for this project, so the newest entry is taken. Its details list start,
  // target and footing in that order.
  EXPECT_EQ(text("SELECT details FROM audit_log WHERE action='set_dates' AND entity_id='" +
                 std::to_string(id) + "' ORDER BY id DESC LIMIT 1"),
            "None Some(40000) Some(45000)");
}

// Covers both directions of the scenario link: removing a scenario spares its base, removing a
// base removes its scenarios. A removed project's code gets a suffix with its id, which frees the
// original code and keeps the renamed ones distinct.
TEST_F(ProjectStore, RemovalFreesTheCodeAndTakesScenariosAlong) {
  const std::int64_t base = create(record("A-12"));
  const std::int64_t other = create(record("B-1"));
  const std::int64_t scen = create(record("A-12-S"));
  const std::int64_t other_scen = create(record("B-1-S"));
  exec("UPDATE projects SET scenario_of=" + std::to_string(base) +
       " WHERE id=" + std::to_string(scen));
  exec("UPDATE projects SET scenario_of=" + std::to_string(other) +
       " WHERE id=" + std::to_string(other_scen));

  // Removing a scenario leaves its base alone.
  EXPECT_EQ(soft_delete_project(db, other_scen).value_or(""), "B-1-S");
  EXPECT_EQ(text("SELECT quote(deleted_at) FROM projects WHERE id=" + std::to_string(other)),
            "NULL");

  auto code = soft_delete_project(db, base);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "A-12");
  EXPECT_EQ(text("SELECT code FROM projects WHERE id=" + std::to_string(base)),
            "A-12 ~محذوف " + std::to_string(base));
  EXPECT_EQ(text("SELECT code FROM projects WHERE id=" + std::to_string(scen)),
            "A-12-S ~محذوف " + std::to_string(scen));
  // The audit entry holds the code as it was before the suffix was added, so the log still shows
  // the name users knew.
  EXPECT_EQ(text("SELECT details FROM audit_log WHERE action='delete' AND entity_id='" +
                 std::to_string(base) + "'"),
            "A-12");
  // From here on the project counts as missing: a second removal and both kinds of update are
  // refused with the same message.
  EXPECT_EQ(error_of(soft_delete_project(db, base)), "المشروع غير موجود");
  EXPECT_EQ(error_of(update_project_dates(db, base, kStart, std::nullopt, std::nullopt)),
            "المشروع غير موجود");
  EXPECT_EQ(error_of(update_project_info(db, base, "x", std::nullopt, {})), "المشروع غير موجود");

  auto list = list_project_summaries(db);
  ASSERT_TRUE(list);
  // Four projects were created and three are gone: other_scen directly, base directly and scen
  // along with base.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, other);
  EXPECT_TRUE(insert_project_from_template(db, record("A-12")));
}

TEST_F(ProjectStore, MilestonesFromTheDayByDateThenCode) {
  // MS-B is created before MS-A, so ids and codes run in opposite directions and sorting by id
  // would fail. The deleted MS-0 would come first by code if it were still listed.
  const std::int64_t b = create_and_calc("MS-B");
  const std::int64_t a = create_and_calc("MS-A");
  const std::int64_t gone = create_and_calc("MS-0");
  ASSERT_TRUE(soft_delete_project(db, gone));
  auto all = list_upcoming_milestones(db, kStart, 50);
  ASSERT_TRUE(all) << all.error();
  ASSERT_GE(all->size(), 2u);
  // The start milestone of both projects falls on the start day; there the
  // project codes come in order.
  std::vector<std::int64_t> on_start;
  for (const Milestone& m : *all)
    if (m.date == kStart) on_start.push_back(m.project_id);
  ASSERT_GE(on_start.size(), 2u);
  EXPECT_EQ(on_start.front(), a);
  EXPECT_EQ(on_start.back(), b);
  // The comparator says just that a goes before b, so the check fails if a milestone of b is
  // directly followed by one of a.
  EXPECT_TRUE(std::is_sorted(on_start.begin(), on_start.end(),
                             [&](std::int64_t x, std::int64_t y) { return x == a && y == b; }));
  for (std::size_t i = 1; i < all->size(); ++i) {
    EXPECT_NE((*all)[i].project_id, gone);
    EXPECT_LE((*all)[i - 1].date, (*all)[i].date);
  }
  // The first day is inclusive, so asking from kStart + 1 skips the start milestones; the limit of
  // 1 then cuts the rest to a single row.
  auto later = list_upcoming_milestones(db, kStart + 1, 1);
  ASSERT_TRUE(later);
  ASSERT_EQ(later->size(), 1u);
  EXPECT_GT((*later)[0].date, kStart);
}

// Stored names and floors keep the basement marker; every read-out shows the
// word of the project's model: "القبو" for a half basement (model 7 here),
// "السرداب" for a full one (model 13).
TEST_F(ProjectStore, ReadOutsShowTheBasementWordOfTheModel) {
  const std::map<std::int64_t, std::string> word = {{create(record("H-1", 7)), "القبو"},
                                                    {create(record("F-1", 13)), "السرداب"}};
  // Has no WHERE on purpose of covering both projects: each activity name ends in the marker and
  // each floor is the marker itself.
  exec("UPDATE prj_activities SET name=name || ' {BF}', floor='{BF}'");
  for (const auto& [id, w] : word) {
    // The schedule read below needs stored results, and creation alone does not produce them.
    ASSERT_TRUE(recalc_project_results(db, id));
    auto view = load_schedule(db, id);
    ASSERT_TRUE(view) << view.error();
    ASSERT_FALSE(view->rows.empty());
    for (const ScheduleRow& row : view->rows) {
      EXPECT_TRUE(row.name.ends_with(" " + w)) << row.name;
      EXPECT_EQ(row.floor, w);
    }
    auto tracking = load_tracking(db, id, kStart);
    ASSERT_TRUE(tracking) << tracking.error();
    ASSERT_FALSE(tracking->lines.empty());
    for (const TrackingLine& line : tracking->lines) {
      EXPECT_TRUE(line.name.ends_with(" " + w)) << line.name;
      EXPECT_EQ(line.floor, w);
    }
  }
  auto milestones = list_upcoming_milestones(db, kStart, 50);
  ASSERT_TRUE(milestones) << milestones.error();
  ASSERT_FALSE(milestones->empty());
  for (const Milestone& m : *milestones)
    EXPECT_TRUE(m.name.ends_with(" " + word.at(m.project_id))) << m.name;
  // The marker is still in the tables after all the reading, so the word is filled in on the way
  // out and not written back.
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities WHERE name LIKE '%{BF}' AND floor='{BF}'"),
            count("SELECT count(*) FROM prj_activities"));
}

// ---- info and scope ------------------------------------------------------------

TEST_F(ProjectStore, InfoIsTrimmedAndBlanksStoredAsNull) {
  const std::int64_t id = create(record("I-1"));
  const std::string pid = std::to_string(id);
  // A name made of spaces and a tab counts as empty and is refused, whereas blank optional fields
  // are accepted and become NULL.
  EXPECT_EQ(error_of(update_project_info(db, id, "  \t ", std::nullopt, {})), "أدخل اسم المشروع");
  PlotInfo plot;
  plot.suburb = " N3 ";
  plot.block = "  ";
  ASSERT_TRUE(update_project_info(db, id, "  اسم جديد ", std::string("   "), plot));
  // quote() is applied to the two columns expected to be NULL; without it a single NULL would
  // blank the whole joined text.
  EXPECT_EQ(text("SELECT name||'|'||quote(client)||'|'||suburb||'|'||quote(block) FROM projects "
                 "WHERE id=" +
                 pid),
            "اسم جديد|NULL|N3|NULL");
}

TEST_F(ProjectStore, ScopeIsCheckedStoredAndAudited) {
  const std::int64_t id = create(record("SC-1", 7));  // half basement
  const std::string pid = std::to_string(id);
  ASSERT_TRUE(update_project_scope(db, id, 13, 42.0));
  ASSERT_TRUE(update_project_scope(db, id, 4.2, std::nullopt));
  ASSERT_TRUE(update_project_scope(db, id, 1, std::nullopt));
  // The end may equal the start but not precede it; here 13 lies before 16.
  EXPECT_EQ(error_of(update_project_scope(db, id, 16, 13.0)),
            "«حتى مرحلة» يجب أن تكون بعد مرحلة البداية أو هي نفسها");
  EXPECT_EQ(error_of(update_project_scope(db, 4242, 1, std::nullopt)), "المشروع غير موجود");
  // Ordered by id to get the entries as they were written. The two refused calls must not appear,
  // so three entries remain for three accepted changes.
  auto st = db.prepare(
      "SELECT details FROM audit_log WHERE action='set_scope' AND entity_id=? "
      "AND user_id IS NULL ORDER BY id");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_all(pid));
  std::vector<std::string> details;
  while (st->step().value_or(false)) details.push_back(st->text(0).value());
  // A whole start phase is written without decimals, 13, while the end phase keeps them, 42.0. A
  // missing end is written as None.
  EXPECT_EQ(details, (std::vector<std::string>{"13 → Some(42.0)", "4.2 → None", "1 → None"}));
  // Reads 1.0 and not 1 because the phase is stored as a real number. The end is NULL again, since
  // passing no end clears the 42 set earlier.
  EXPECT_EQ(text("SELECT start_phase||'|'||quote(end_phase) FROM projects WHERE id=" + pid),
            "1.0|NULL");
}

// The number of phases depends on the model: 37 for model 13 and 41 for model 2. Switching a model
// off does not hide its phases, while an index outside the catalogue is an error.
TEST_F(ProjectStore, PhasesOfModels) {
  auto phases = model_phases(db, 13);  // full basement
  ASSERT_TRUE(phases) << phases.error();
  EXPECT_EQ(phases->size(), 37u);
  EXPECT_EQ(error_of(model_phases(db, 99)), "النموذج غير موجود");
  exec("UPDATE models SET enabled=0 WHERE idx=2");
  auto disabled = model_phases(db, 2);
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->size(), 41u);
}

}  // namespace
}  // namespace orvel
