/*
 * Checks the schedule view of a project against small networks whose answers can be worked out by
 * hand, and against what SQL joins and groups from the same tables. The fixture makes a project
 * from the seeded template and leaves it without results; since load_schedule only reads, a test
 * that wants rows recalculates first. Tests of predecessors and baselines swap in a network of six
 * activities, while the others keep the template's own. The label texts of plots and predecessors
 * are tested without a database.
 */
#include "store/schedule_view.h"

#include <gtest/gtest.h>

#include <set>

#include "store/catalog.h"
#include "store/custom_activities.h"
#include "store/projects.h"
#include "store/projects_testing.h"
#include "store/xer_template.h"

namespace orvel {
namespace {

// The company never enters the label, not even when it is all there is.
TEST(PlotLabel, PresentPartsJoinedByDash) {
  PlotInfo p;
  p.area = "العدان";
  p.block = "3";
  p.plot_no = "12";
  p.company = "شركة";
  EXPECT_EQ(plot_label(p), "العدان – قطعة 3 – قسيمة 12");
  PlotInfo only_company;
  only_company.company = "شركة";
  EXPECT_EQ(plot_label(only_company), "");
  PlotInfo empty_block;
  // Set but empty is not the same as unset: the word for the block is still written, with nothing
  // after its space.
  empty_block.block = "";
  EXPECT_EQ(plot_label(empty_block), "قطعة ");
}

// The plus is added by hand, while the minus comes with the number: 3 gives "+3", -2 gives "-2"
// and 0 gives nothing.
TEST(PredecessorText, LagWithSignOnlyWhenNotZero) {
  Relation r{"A1000", "A1010", RelKind::FS, 0, "", RoofCond::Always, false};
  EXPECT_EQ(predecessor_text(r), "A1000 FS");
  r.kind = RelKind::SS;
  r.lag = 3;
  EXPECT_EQ(predecessor_text(r), "A1000 SS+3");
  r.kind = RelKind::FF;
  r.lag = -2;
  EXPECT_EQ(predecessor_text(r), "A1000 FF-2");
}

// Holds one live project on a seeded database, made anew for each test. A fatal failure in SetUp
// keeps the test body from running, so the tests can rely on the project's id.
class ScheduleView : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    // Must come first: the lines below already use the database it prepares.
    SeededDb::SetUp();
    auto d = default_template_and_calendar(db);
    ASSERT_TRUE(d);
    NewProjectRecord r;
    r.code = "V-1";
    r.name = "v";
    r.model_idx = 1;  // no basement, one floor, no roof
    r.start_date = 46030;
    r.calendar_id = d->calendar_id;
    r.template_id = d->template_id;
    auto id = insert_project_from_template(db, r);
    ASSERT_TRUE(id) << id.error();
    project = *id;
  }

  // Replaces the project's network by a small one of our own.
  void small_network() {
    // Only the activities and relations are replaced; the project keeps its villa model, calendar
    // and dates. Results are not touched, so a test calls this before it recalculates.
    const std::string p = std::to_string(project);
    ASSERT_TRUE(db.exec("DELETE FROM prj_relations WHERE project_id=" + p +
                        "; DELETE FROM prj_activities WHERE project_id=" + p));
    // Id (also the name), WBS code and cancelled flag. B is cancelled, M gets a mask of zeros and
    // so is on no villa model, and the empty code of E is stored as NULL.
    const char* acts[][4] = {{"S", "W1", "0", "0"}, {"A", "W1", "0", "0"}, {"B", "W2", "1", "0"},
                             {"C", "W2", "0", "0"}, {"M", "W3", "0", "0"}, {"E", "", "0", "0"}};
    // The export order is 100 less the sequence, so it runs backwards: S 100, A 99, B 98, C 97, M
    // 96, E 95. Bands sorted by sequence by mistake would come out the other way round.
    int seq = 0;
    for (auto& a : acts) {
      auto r = sql::execute(db,
                            "INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,"
                            "dur_default,scales,mask,keep_until_phase,roof_only,cancelled,slot,"
                            "wbs_order) VALUES (?,?,?,?,'Task',NULLIF(?,''),2,0,?,99,0,?,0,?)",
                            project, seq, a[0], a[0], a[1],
                            std::string(a[0]) == "M" ? "000000000" : "111111111",
                            std::int64_t{a[2][0] == '1'}, std::int64_t{100 - seq});
      ASSERT_TRUE(r) << r.error();
      ++seq;
    }
    // Predecessor, successor, kind, lag and roof condition. The two links from C to E differ in
    // kind, lag and condition, so the text shown for E tells which of them was used.
    const char* rels[][5] = {{"S", "A", "FS", "0", ""},  {"A", "B", "FS", "1", ""},
                             {"B", "C", "FS", "2", ""},  {"A", "M", "FS", "0", ""},
                             {"C", "E", "SS", "0", "R"}, {"C", "E", "FF", "-1", ""}};
    seq = 0;
    for (auto& r : rels) {
      auto ok = sql::execute(db,
                             "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,"
                             "roof_cond) VALUES (?,?,?,?,?,?,'111111111',?)",
                             project, seq++, r[0], r[1], r[2],
                             static_cast<std::int64_t>(std::stoll(r[3])), r[4]);
      ASSERT_TRUE(ok) << ok.error();
    }
  }

  std::int64_t project = 0;
};

// Having no results is not an error: the head is filled and the lists are empty. An unknown id and
// a deleted project do fail, both with the same message.
TEST_F(ScheduleView, NeverCalculatedHasNoRowsNorBands) {
  auto v = load_schedule(db, project);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->project.code, "V-1");
  EXPECT_TRUE(v->rows.empty());
  EXPECT_TRUE(v->phases.empty());
  EXPECT_FALSE(v->baseline.has_value());
  EXPECT_EQ(error_of(load_schedule(db, 4242)), "المشروع غير موجود");
  ASSERT_TRUE(soft_delete_project(db, project));
  EXPECT_EQ(error_of(load_schedule(db, project)), "المشروع غير موجود");
}

TEST_F(ScheduleView, PredecessorsFollowTheModelsLogic) {
  small_network();
  // Needed because rows come from stored results; without it the view would be empty.
  ASSERT_TRUE(recalc_project_results(db, project));
  auto v = load_schedule(db, project);
  ASSERT_TRUE(v) << v.error();
  std::map<std::string, std::vector<std::string>> preds;
  // Looking up a missing activity in this map by brackets would add it, so the two checks for
  // absent rows come before the others.
  for (const ScheduleRow& r : v->rows) preds[r.act_id] = r.preds;
  EXPECT_FALSE(preds.contains("B"));  // cancelled: no row
  EXPECT_FALSE(preds.contains("M"));  // not on this model: no row
  EXPECT_EQ(preds["A"], std::vector<std::string>{"S FS"});
  // A to B has a lag of 1 and B to C a lag of 2; with B cancelled they join into one link from A
  // to C with 1 + 2 = 3.
  EXPECT_EQ(preds["C"], std::vector<std::string>{"A FS+3"});  // bypass of B sums the lags
  EXPECT_EQ(preds["E"], std::vector<std::string>{"C FF-1"});  // the roof-only link is left out

  // Bands: only codes with rows, ordered by their smallest order, named by
  // the code when the export template does not know it.
  std::vector<std::string> codes;
  for (const SchedulePhase& p : v->phases) {
    codes.push_back(p.wbs);
    EXPECT_EQ(p.name, p.wbs);
  }
  // The smallest orders are 95 for the empty code, 97 for W2 (C, below B's 98) and 99 for W1 (A,
  // below S's 100). W3 would come second with 96 but has no row. The empty code also sends the
  // view to the grouping in SQL, since the model's path gives up on it.
  EXPECT_EQ(codes, (std::vector<std::string>{"", "W2", "W1"}));
}

// Three states of the setting: absent, where each band is named by its code; readable; and
// unreadable.
TEST_F(ScheduleView, BandNamesComeFromTheExportTemplate) {
  ASSERT_TRUE(recalc_project_results(db, project));
  auto without = load_schedule(db, project);
  ASSERT_TRUE(without) << without.error();
  ASSERT_FALSE(without->phases.empty());
  for (const SchedulePhase& p : without->phases) EXPECT_EQ(p.name, p.wbs);

  // Entries are matched to bands by their last field. W1 is a band of this project and takes the
  // name, with {BF} replaced by the basement word; W0 is not listed and keeps its code.
  XerTemplate xer;
  xer.wbs = {{"", "مرحلة {BF}", "W1"}, {"", "x", "W9"}};
  ASSERT_TRUE(sql::execute(db, "INSERT INTO settings(key,value) VALUES ('xer_template_v1',?)",
                           write_xer_template(xer)));
  auto with = load_schedule(db, project);
  ASSERT_TRUE(with) << with.error();
  std::map<std::string, std::string> names;
  for (const SchedulePhase& p : with->phases) names[p.wbs] = p.name;
  EXPECT_EQ(names.at("W1"), "مرحلة السرداب");
  EXPECT_EQ(names.at("W0"), "W0");

  // A stored template that cannot be read fails the whole view rather than quietly falling back to
  // the codes.
  ASSERT_TRUE(sql::execute(db, "UPDATE settings SET value='[1]' WHERE key='xer_template_v1'"));
  EXPECT_FALSE(load_schedule(db, project));
}

// The active baseline's dates stand beside the rows that have a line in it;
// a baseline of another project named as active is not attached.
TEST_F(ScheduleView, ActiveBaselineBesideTheRows) {
  small_network();
  ASSERT_TRUE(recalc_project_results(db, project));
  // Three lines for three cases: A has both dates, C only a start, and GONE names an activity the
  // project does not have.
  ASSERT_TRUE(db.exec(
      "INSERT INTO prj_baselines(id,project_id,name,data_date,start,finish,created_at) VALUES "
      "(5," +
      std::to_string(project) +
      ",'العقد',NULL,46030,46080,'2026-01-02 10:00:00');"
      "INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) VALUES "
      "(5,'A',46030,46033,3),(5,'C',46031,NULL,NULL),(5,'GONE',1,2,1)"));
  auto plain = load_schedule(db, project);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->baseline.has_value()) << "saved but not active";

  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET baseline_id=5 WHERE id=?", project));
  auto v = load_schedule(db, project);
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->baseline.has_value());
  EXPECT_EQ(v->baseline->name, "العقد");
  EXPECT_TRUE(v->baseline->active);
  // Counts the lines of the baseline, not the rows they match, so GONE is included.
  EXPECT_EQ(v->baseline->activities, 3);
  std::map<std::string, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> bl;
  for (const ScheduleRow& r : v->rows) bl[r.act_id] = {r.bl_start, r.bl_finish};
  using Dates = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  EXPECT_EQ(bl.at("A"), (Dates{46030, 46033}));
  EXPECT_EQ(bl.at("C"), (Dates{46031, std::nullopt}));
  // S has no line in the baseline, so both its dates stay empty.
  EXPECT_EQ(bl.at("S"), (Dates{}));

  // A second project to own the baseline, copied from the first so that its references are valid.
  ASSERT_TRUE(
      db.exec("INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
              "template_version) SELECT 'X','x',model_idx,calendar_id,template_id,"
              "template_version FROM projects WHERE id=" +
              std::to_string(project)));
  // The id of the project just inserted is read before anything else is inserted. The first
  // project still names baseline 5 as active, but that baseline now belongs to the other one.
  ASSERT_TRUE(
      sql::execute(db, "UPDATE prj_baselines SET project_id=? WHERE id=5", db.last_insert_rowid()));
  auto foreign = load_schedule(db, project);
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_FALSE(foreign->baseline.has_value());
  for (const ScheduleRow& r : foreign->rows) EXPECT_FALSE(r.bl_start.has_value());
}

// The rows and bands come from the loaded model and the stored results; they
// must be what the database itself joins and groups, ties in order included:
// custom activities beside each other in one phase, a manual duration, and
// results older than a change of scope.
TEST_F(ScheduleView, RowsAndBandsAreWhatTheDatabaseAnswers) {
  // Writes each joined row as one line, in the same form as viewed() below. In SQL a NULL makes
  // the whole joined text NULL, hence the COALESCE around columns that may be empty.
  auto joined = [&] {
    std::string out;
    auto st = db.prepare(
        "SELECT a.act_id||'|'||a.name||'|'||COALESCE(a.wbs,'')||'|'||COALESCE(a.department,'')"
        "||'|'||COALESCE(a.executor,'')||'|'||COALESCE(a.floor,'')||'|'||r.dur||'|'||r.es||'|'||"
        "r.ef||'|'||r.start||'|'||r.finish||'|'||r.tf||'|'||r.critical||'|'||"
        "COALESCE(CAST(a.manual_dur AS INTEGER),'-')||'|' FROM prj_results r JOIN prj_activities "
        "a ON a.project_id=r.project_id AND a.act_id=r.act_id WHERE r.project_id=? "
        "ORDER BY r.start,r.finish,a.seq,a.is_custom,a.act_id");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a lambda that returns one.
    EXPECT_TRUE(st && st->bind_all(project));
    EXPECT_TRUE(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
      out += *r.text(0) + "\n";
      return ok();
    }));
    return out;
  };
  // The smallest order is taken over all activities of a group, including those without a row;
  // only then are the groups without rows left out.
  auto grouped = [&](const std::vector<ScheduleRow>& rows) {
    std::set<std::string> used;
    for (const ScheduleRow& r : rows) used.insert(r.wbs);
    std::string out;
    auto st = db.prepare(
        "SELECT COALESCE(wbs,''),min(COALESCE(wbs_order,seq)) FROM prj_activities WHERE "
        "project_id=? GROUP BY wbs ORDER BY 2,1");
    EXPECT_TRUE(st && st->bind_all(project));
    EXPECT_TRUE(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
      if (used.contains(*r.text(0))) out += *r.text(0) + ":" + std::to_string(*r.i64(1)) + " ";
      return ok();
    }));
    return out;
  };
  // Returns the rows as text and, in one string, the view's bands, a newline and the bands grouped
  // by SQL for the same rows.
  auto viewed = [&] {
    auto v = load_schedule(db, project);
    EXPECT_TRUE(v) << v.error();
    std::string rows, phases;
    for (const ScheduleRow& r : v->rows) {
      for (const std::string* s :
           {&r.act_id, &r.name, &r.wbs, &r.department, &r.executor, &r.floor})
        rows += *s + "|";
      for (std::int64_t n : {r.dur, r.es, r.ef, r.start, r.finish, r.tf, std::int64_t{r.critical}})
        rows += std::to_string(n) + "|";
      // Cut to a whole number, as the CAST in joined() does, so the two texts agree on a manual
      // duration.
      rows += (r.manual ? std::to_string(static_cast<std::int64_t>(*r.manual)) : "-") + "|\n";
    }
    for (const SchedulePhase& p : v->phases) phases += p.wbs + ":" + std::to_string(p.order) + " ";
    return std::pair(rows, phases + "\n" + grouped(v->rows));
  };

  // Three alike activities in one group, meant to tie on their dates, so that the order among them
  // rests on the later sort keys.
  for (int i = 0; i < 3; ++i) {
    NewActivity a;
    a.name = "إضافة " + std::to_string(i);
    a.wbs = "W1";
    a.dur = 2;
    ASSERT_TRUE(insert_custom_activity(db, project, a));
  }
  // Orders that differ within a group: a band takes its smallest.
  ASSERT_TRUE(
      sql::execute(db, "UPDATE prj_activities SET wbs_order=100-seq WHERE project_id=?", project));
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE prj_activities SET manual_dur=5 WHERE project_id=? AND "
                           "act_id='A'",
                           project));
  ASSERT_TRUE(recalc_project_results(db, project));
  auto [rows, phases] = viewed();
  // Two empty texts would be equal and prove nothing.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows, joined());
  // Compares the two halves around the newline: the view's bands and those of the database.
  EXPECT_EQ(phases.substr(0, phases.find('\n')), phases.substr(phases.find('\n') + 1));

  // The scope narrowed without a new calculation: rows the model no longer
  // holds are still shown, as stored.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET end_phase=1 WHERE id=?", project));
  // Where a stored row names an activity the narrowed model has dropped, the view gives up on the
  // model and lets the database join the rows, so this covers the other path.
  auto [old_rows, old_phases] = viewed();
  EXPECT_EQ(old_rows, joined());
  EXPECT_EQ(old_phases.substr(0, old_phases.find('\n')),
            old_phases.substr(old_phases.find('\n') + 1));
}

}  // namespace
}  // namespace orvel
