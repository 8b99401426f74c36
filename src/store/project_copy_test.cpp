/*
 * Runs copy_project, insert_scenario and promote_scenario_row against a seeded database and reads
 * the outcome back with SQL. The fixture adds two projects, and fill_source gives the first one
 * rows that a copy must take and rows that it must leave behind. Tables and WBS trees are turned
 * into text so that source and copy can be compared without the ids that are meant to differ.
 * Refusals are checked by their message, and refused copies also by row counts that must not move.
 * The SQL calls the source project 1 and the other project 2, so the order in SetUp matters.
 */
#include "store/project_copy.h"

#include <gtest/gtest.h>

#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::cell;
using testing_edits::rows;

class ProjectCopy : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    source = add_project("V12");
    other = add_project("OTHER");
    // The source needs stored results, or the later check that a copy has none would prove
    // nothing.
    ASSERT_TRUE(recalc_project_results(db, source));
  }

  // A WBS tree whose nodes are interleaved with another project's, the
  // plan's records, and what a copy must leave behind.
  void fill_source() {
    // Nodes 1, 3, 4 and 5 belong to project 1 and node 2 to project 2, so a copy that forgot the
    // project filter would show. Node 3 is R.2 and node 4 is R.1, which makes id order differ from
    // code order.
    testing_edits::run(db, R"sql(
INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES
  (1,1,NULL,'R','الجذر',1),(2,2,NULL,'Q','آخر',1),(3,1,1,'R.2','الثاني',2),
  (4,1,1,'R.1','الأول',1),(5,1,4,'R.1.1','فرعي',1);
UPDATE prj_activities SET wbs_node=5 WHERE project_id=1 AND act_id='A';
UPDATE prj_activities SET wbs_node=3 WHERE project_id=1 AND act_id IN ('B','C');
UPDATE prj_activities SET wbs_node=2 WHERE project_id=2 AND act_id='A';
UPDATE prj_activities SET manual_dur=7 WHERE project_id=1 AND act_id='C';
INSERT INTO prj_progress(project_id,act_id,actual_start,pct,delay_cause,delay_note)
  VALUES (1,'A',46030,0.5,'مطر','ملاحظة');
INSERT INTO prj_act_codes(project_id,act_id,code) VALUES (1,'A','A-01');
INSERT INTO prj_parties(project_id,seq,dir,name,amount) VALUES (1,1,'in','المالك',1000.5);
INSERT INTO prj_payments(project_id,seq,party_seq,name,pct,trigger_act)
  VALUES (1,1,1,'دفعة',0.25,'A');
INSERT INTO prj_inspections(project_id,seq,act_id,kind,status) VALUES (1,1,'A','steel','passed');
INSERT INTO prj_baselines(id,project_id,name,start,finish,created_at)
  VALUES (1,1,'أولى',46030,46060,'2026-01-01 08:00:00'),(2,1,'ثانية',46030,46070,'2026-01-05 08:00:00');
INSERT INTO prj_baseline_rows VALUES (1,'A',46030,46033,3),(2,'A',46030,46034,4);
UPDATE projects SET baseline_id=1, data_date=46035, client='عميل', status='paused' WHERE id=1;
INSERT INTO prj_reports(project_id,seq,code,period_from,period_to,data_date)
  VALUES (1,1,'R-1',46030,46060,46035);
INSERT INTO prj_villa_models(project_id,model) VALUES (1,'{}');
INSERT INTO prj_consultant(project_id,file,source,data) VALUES (1,'f','s','[]');
INSERT INTO site_updates(uid,project_id,act_id,at) VALUES ('u1',1,'A','2026-01-02');
)sql");
  }

  // The rows of a table for one project, without the project column.
  std::string table_rows(const std::string& table, std::int64_t project) {
    // Column 1 is project_id, so sorting by columns 2 and 3 puts the rows of two projects in the
    // same order.
    return rows(db, "SELECT * FROM (SELECT * FROM " + table +
                        " WHERE project_id=" + std::to_string(project) + ") ORDER BY 2,3");
  }
  std::string without_project(const std::string& table, std::int64_t project) {
    std::string all = table_rows(table, project);
    // Every row begins with its project id: drop that cell.
    std::string out, prefix = std::to_string(project) + "|";
    // For project 1, "1|A|x;1|B|y" becomes "A|x;B|y". A project with no rows takes one empty pass
    // and gives an empty string.
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t end = all.find(';', at);
      if (end == std::string::npos) end = all.size();
      std::string row = all.substr(at, end - at);
      if (row.starts_with(prefix)) row = row.substr(prefix.size());
      if (!out.empty()) out += ';';
      out += row;
      at = end + 1;
    }
    return out;
  }

  // Each activity with its node's code, and each node with its name, sort
  // and parent's code; "own" where the node or parent is of the same project.
  std::string tree(std::int64_t project) {
    const std::string p = std::to_string(project);
    // LEFT JOIN keeps activities without a node, shown as "-|-". A copied link that still led to
    // the source's node would print the source's project id instead of "own", although the node
    // codes are equal.
    return rows(db,
                "SELECT a.act_id,ifnull(n.code,'-'),CASE WHEN n.project_id=a.project_id THEN "
                "'own' ELSE ifnull(n.project_id,'-') END FROM prj_activities a LEFT JOIN prj_wbs "
                "n ON n.id=a.wbs_node WHERE a.project_id=" +
                    p + " ORDER BY a.act_id") +
           "/" +
           rows(db,
                "SELECT n.code,n.name,n.sort,ifnull(p.code,'-'),CASE WHEN p.project_id="
                "n.project_id THEN 'own' ELSE ifnull(p.project_id,'-') END FROM prj_wbs n "
                "LEFT JOIN prj_wbs p ON p.id=n.parent_id WHERE n.project_id=" +
                    p + " ORDER BY n.code");
  }

  void remove(std::int64_t project) {
    // Only marks the row as removed; its code stays as it is and therefore stays taken.
    testing_edits::must(db.exec("UPDATE projects SET deleted_at=datetime('now') WHERE id=" +
                                std::to_string(project)));
  }

  std::int64_t copy(const std::string& code, const std::string& name) {
    auto id = copy_project(db, source, code, name);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  std::int64_t source = 0;
  std::int64_t other = 0;
};

TEST_F(ProjectCopy, CopyKeepsPlanRecordsTreeAndBaselines) {
  fill_source();
  testing_edits::run(db, "UPDATE projects SET created_by=NULL WHERE id=1");
  // The padding mixes plain spaces, a no-break space and a tab, and trim has to remove them all.
  const std::int64_t id = copy(" \u00a0V12-B ", "\tنسخة ");
  const std::string c = std::to_string(id);

  EXPECT_EQ(cell(db, "SELECT code||'/'||name FROM projects WHERE id=" + c), "V12-B/نسخة");
  EXPECT_EQ(rows(db,
                 "SELECT client,status,data_date,model_idx,calendar_id,template_id,"
                 "ifnull(scenario_of,'-'),ifnull(deleted_at,'-') FROM projects WHERE id=" +
                     c),
            "عميل|paused|46035|13|1|1|-|-");

  // prj_activities is not listed because its wbs_node values differ in the copy; manual_dur and
  // tree() are compared instead. EXPECT_NE keeps two empty tables from passing as equal.
  for (const char* table : {"prj_relations", "prj_progress", "prj_act_codes", "prj_parties",
                            "prj_payments", "prj_inspections"}) {
    SCOPED_TRACE(table);
    EXPECT_NE(without_project(table, source), "");
    EXPECT_EQ(without_project(table, id), without_project(table, source));
  }
  EXPECT_EQ(cell(db, "SELECT manual_dur FROM prj_activities WHERE act_id='C' AND project_id=" + c),
            "7.000000");

  // Same shape, codes, names and sorts; every link inside the copy.
  EXPECT_EQ(tree(source),
            "A|R.1.1|own;B|R.2|own;C|R.2|own;F|-|-;S|-|-;X|-|-/"
            "R|الجذر|1|-|-;R.1|الأول|1|R|own;R.1.1|فرعي|1|R.1|own;R.2|الثاني|2|R|own");
  EXPECT_EQ(tree(id), tree(source));
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_wbs WHERE project_id=" + c), "4");
  // The source and the other project keep nodes 5 and 2, so the re-pointing touched only the copy.
  EXPECT_EQ(cell(db, "SELECT wbs_node FROM prj_activities WHERE project_id=1 AND act_id='A'"), "5");
  EXPECT_EQ(cell(db, "SELECT wbs_node FROM prj_activities WHERE project_id=2 AND act_id='A'"), "2");

  // Rows are reached through the copy's own baselines, so each needs its own rows: finish 46033
  // for the first and 46034 for the second.
  EXPECT_EQ(rows(db,
                 "SELECT b.name,b.created_at,r.act_id,r.finish FROM prj_baselines b JOIN "
                 "prj_baseline_rows r ON r.baseline_id=b.id WHERE b.project_id=" +
                     c + " ORDER BY b.id"),
            "أولى|2026-01-01 08:00:00|A|46033;ثانية|2026-01-05 08:00:00|A|46034");
  // The join on project_id finds no row if baseline_id still names the source's baseline.
  EXPECT_EQ(cell(db,
                 "SELECT b.name FROM projects p JOIN prj_baselines b ON b.id=p.baseline_id "
                 "AND b.project_id=p.id WHERE p.id=" +
                     c),
            "أولى");

  // The source has rows in each of these tables, from SetUp or fill_source, so a count of 0 shows
  // that the copy left them out.
  for (const char* table :
       {"prj_results", "prj_reports", "prj_villa_models", "prj_consultant", "site_updates"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(cell(db, std::string("SELECT count(*) FROM ") + table + " WHERE project_id=" + c),
              "0");
  }
  EXPECT_EQ(rows(db,
                 "SELECT user_id IS NULL,entity,entity_id,details FROM audit_log "
                 "WHERE action='duplicate'"),
            "1|project|" + c + "|from 1");
}

TEST_F(ProjectCopy, RefusedCopiesLeaveNothingBehind) {
  fill_source();
  const std::int64_t removed = add_project("GONE");
  remove(removed);
  struct Case {
    std::int64_t from;
    const char* code;
    const char* name;
    const char* error;
  };
  // U+3000 is an ideographic space, so a name of it alone counts as empty. " OTHER " is trimmed
  // before it is found to be taken, hence the bare code in the message.
  const Case cases[] = {
      {source, "   ", "اسم", "أدخل رقم المشروع الجديد واسمه"},
      {source, "X-1", " \u3000", "أدخل رقم المشروع الجديد واسمه"},
      {source, " OTHER ", "اسم", "رقم المشروع OTHER مستخدم من قبل"},
      {removed, "X-1", "اسم", "المشروع غير موجود"},
      {999, "X-1", "اسم", "المشروع غير موجود"},
  };
  // audit_log is counted too, because a refused copy must not be logged.
  const auto counts = [&] {
    return rows(db,
                "SELECT (SELECT count(*) FROM projects),(SELECT count(*) FROM prj_activities),"
                "(SELECT count(*) FROM prj_wbs),(SELECT count(*) FROM prj_baselines),"
                "(SELECT count(*) FROM prj_baseline_rows),(SELECT count(*) FROM audit_log)");
  };
  const std::string before = counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = copy_project(db, c.from, c.code, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(counts(), before);
  }

  // A failure after the rows were copied takes all of them back.
  testing_edits::run(db,
                     "CREATE TEMP TRIGGER no_wbs BEFORE INSERT ON prj_wbs "
                     "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // copy_wbs runs after the project row, child tables and baselines are written. RAISE(ABORT)
  // undoes only the failing INSERT, so unchanged counts prove that the transaction rolled back the
  // rest.
  auto late = copy_project(db, source, "X-2", "اسم");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "refused");
  EXPECT_EQ(counts(), before);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(ProjectCopy, SourceWithoutActiveBaselineGivesACopyWithout) {
  // Having no active baseline is a normal state, and the NULL must come through as NULL.
  testing_edits::run(db, "UPDATE projects SET baseline_id=NULL WHERE id=1");
  const std::int64_t id = copy("V12-C", "نسخة");
  EXPECT_EQ(cell(db, "SELECT ifnull(baseline_id,'-') FROM projects WHERE id=" + std::to_string(id)),
            "-");
}

TEST_F(ProjectCopy, ScenarioCodesCountFromOneAndSkipTakenCodes) {
  auto first = insert_scenario(db, source, "  زيادة فرقة  ");
  ASSERT_TRUE(first) << first.error();
  const std::string f = std::to_string(*first);
  EXPECT_EQ(rows(db, "SELECT code,name,scenario_of FROM projects WHERE id=" + f),
            "V12-S1|زيادة فرقة|1");
  // Unlike a plain copy, a scenario comes with computed results.
  EXPECT_NE(cell(db, "SELECT count(*) FROM prj_results WHERE project_id=" + f), "0");

  // Takes S3 ahead of the counter. The second scenario still gets the free S2, and the third finds
  // S1, S2 and S3 taken and gets S4.
  testing_edits::run(db, "UPDATE projects SET code='V12-S3' WHERE code='OTHER'");
  auto second = insert_scenario(db, source, "ثانٍ");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(cell(db, "SELECT code FROM projects WHERE id=" + std::to_string(*second)), "V12-S2");
  remove(*second);
  auto third = insert_scenario(db, source, "ثالث");
  ASSERT_TRUE(third) << third.error();
  // A removed project's code still counts as taken.
  EXPECT_EQ(cell(db, "SELECT code FROM projects WHERE id=" + std::to_string(*third)), "V12-S4");

  EXPECT_EQ(insert_scenario(db, *third, "س").error(),
            "هذا سيناريو بالفعل — أنشئ السيناريو من المشروع الأصلي");
  EXPECT_EQ(insert_scenario(db, source, " ").error(),
            "اكتب اسم السيناريو (مثال: زيادة فرقة النجارة)");
  EXPECT_EQ(insert_scenario(db, 999, "س").error(), "المشروع غير موجود");
}

TEST_F(ProjectCopy, PromotingWorksOnceAndOnlyOnLiveScenarios) {
  auto scenario = insert_scenario(db, source, "سيناريو");
  ASSERT_TRUE(scenario) << scenario.error();
  const std::string missing = "السيناريو غير موجود";
  // The source is live but has no scenario_of, so the UPDATE matches no row.
  EXPECT_EQ(promote_scenario_row(db, source).error(), missing);
  ASSERT_TRUE(promote_scenario_row(db, *scenario));
  EXPECT_EQ(cell(db, "SELECT ifnull(scenario_of,'-') FROM projects WHERE id=" +
                         std::to_string(*scenario)),
            "-");
  EXPECT_EQ(promote_scenario_row(db, *scenario).error(), missing);

  auto removed = insert_scenario(db, source, "محذوف");
  ASSERT_TRUE(removed) << removed.error();
  // scenario_of is still set here, which leaves deleted_at as the only reason for the refusal.
  remove(*removed);
  EXPECT_EQ(promote_scenario_row(db, *removed).error(), missing);
}

}  // namespace
}  // namespace orvel
