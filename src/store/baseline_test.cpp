/*
 * These tests run the baseline functions against a seeded database and compare what the tables
 * then hold with expected text. The fixture adds a source and a target project, and its helpers
 * turn a project's baselines, their rows and the active choice into strings, so one comparison
 * covers a whole state. Saved baselines come either from fixed SQL, where ids and dates must be
 * known, or from insert_baseline itself. The cases follow a baseline through listing, export,
 * import, copy, saving, renaming, choosing and deletion, with the refusals beside the successes.
 */
#include "store/baseline.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::cell;
using testing_edits::rows;

// The one text expected for each malformed shape in the import cases. A repeated activity id is
// different: there the database's own constraint text comes through.
constexpr const char* kBadBlock = "ملف المشروع تالف (Baseline)";

// The SQL strings below name the two projects by literal id, 1 for the source and 2 for the
// target, so SetUp must add them in this order.
class Baselines : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    source = add_project("B-1");
    target = add_project("B-2");
  }

  // Two saved baselines of the source, the second one active.
  void save_two() {
    // The rows go in out of activity order (S before A, C before A), so a sorted result shows that
    // the reader sorts. Activity C has no finish and no duration, which carries nulls through
    // export and import.
    testing_edits::run(db, R"sql(
INSERT INTO prj_baselines(id,project_id,name,data_date,start,finish,created_at,created_by)
  VALUES (7,1,'العقد',NULL,46030,46080,'2026-01-02 10:00:00',NULL),
         (9,1,'المراجعة',46040,46031,46090,'2026-02-03 11:30:00',NULL);
INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) VALUES
  (7,'S',46030,46030,0),(7,'A',46030,46033,3),(9,'C',46031,NULL,NULL),(9,'A',46031,46034,3);
UPDATE projects SET baseline_id=9 WHERE id=1;
)sql");
  }

  // A block that does not parse fails with its own prefix, so a typo in a test cannot pass for a
  // refusal by the import.
  Status import_text(std::int64_t project, const std::string& block) {
    auto value = json::parse(block);
    if (!value) return fail("unreadable test block: " + value.error());
    return import_baselines(db, project, *value);
  }

  // A creation time within a minute of now reads "<now>".
  std::string baselines_of(std::int64_t project) {
    // Both times are read as if UTC, so the stored local time and local now shift alike and their
    // difference is true. Text that is no date, such as "t", gives a null difference and falls to
    // ELSE, which shows it unchanged.
    return rows(db,
                "SELECT name,ifnull(data_date,'-'),ifnull(start,'-'),ifnull(finish,'-'),"
                "CASE WHEN abs(unixepoch(created_at)-unixepoch('now','localtime'))<60 "
                "THEN '<now>' ELSE created_at END,ifnull(created_by,'-') "
                "FROM prj_baselines WHERE project_id=" +
                    std::to_string(project) + " ORDER BY id");
  }
  std::string rows_of(std::int64_t project) {
    // Labelled by baseline name, not id, so that a copy under new ids compares equal. The inner
    // join leaves out a baseline without rows.
    return rows(db,
                "SELECT b.name,r.act_id,ifnull(r.start,'-'),ifnull(r.finish,'-'),"
                "ifnull(r.dur,'-') FROM prj_baseline_rows r JOIN prj_baselines b "
                "ON b.id=r.baseline_id WHERE b.project_id=" +
                    std::to_string(project) + " ORDER BY b.id,r.act_id");
  }
  std::string active_name(std::int64_t project) {
    // Gives "-" both for a null choice and for an id that matches no baseline; a test that must
    // tell the two apart reads the column itself.
    return cell(db,
                "SELECT ifnull((SELECT b.name FROM prj_baselines b JOIN projects p ON "
                "p.baseline_id=b.id WHERE p.id=" +
                    std::to_string(project) + "),'-')");
  }

  std::int64_t source = 0;
  std::int64_t target = 0;
};

TEST_F(Baselines, ListIsOldestFirstWithActiveFlagAndRowCounts) {
  save_two();
  auto list = list_project_baselines(db, source);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, 7);
  EXPECT_FALSE((*list)[0].active);
  EXPECT_EQ((*list)[0].activities, 2);
  EXPECT_EQ((*list)[1].name, "المراجعة");
  EXPECT_TRUE((*list)[1].active);
  EXPECT_EQ((*list)[1].data_date, 46040);
  EXPECT_EQ((*list)[1].created_at, "2026-02-03 11:30:00");

  // An unknown project is an empty success, not an error.
  auto none = list_project_baselines(db, 999);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(Baselines, ExportThenImportGivesTheSameBaselinesUnderNewIds) {
  save_two();
  // The block carries no creator while baselines_of shows one, so the two sides can match only
  // when the source's creators are null.
  testing_edits::run(db, "UPDATE prj_baselines SET created_by=NULL");
  auto block = load_baselines_for_export(db, source);
  ASSERT_TRUE(block) << block.error();
  // Keys in sorted order, rows by activity id.
  EXPECT_EQ(json::write(block->as_array()[0]),
            R"({"active":false,"created_at":"2026-01-02 10:00:00","data_date":null,)"
            R"("finish":46080,"name":"العقد","rows":[["A",46030,46033,3],["S",46030,46030,0]],)"
            R"("start":46030})");

  ASSERT_TRUE(import_baselines(db, target, *block));
  EXPECT_EQ(baselines_of(target), baselines_of(source));
  EXPECT_EQ(rows_of(target), rows_of(source));
  EXPECT_EQ(active_name(target), "المراجعة");
  // Ids 7 and 9 still belong to the source, so the import must have numbered its own. The active
  // choice therefore has to travel by the flag, not by the id.
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_baselines WHERE id IN (7,9) AND project_id=" +
                         std::to_string(target)),
            "0");
}

TEST_F(Baselines, ImportTakesBlocksAsTheyComeAndRefusesOnlyUnusableOnes) {
  struct Case {
    const char* block;
    const char* error;           // empty: accepted
    const char* baselines = "";  // of the target after a successful import
    const char* rows = "";
    const char* active = "-";
  };
  // Fields of the wrong type read as null instead of failing: 45000.5 and "46000" give no date,
  // and 18446744073709551615 is beyond a signed 64-bit integer. Only a literal true marks the
  // active one, so of a, b and c (active 1) the choice is b. A name keeps its outer spaces but may
  // not be blank, and a row needs exactly the shape of a text id and three further values.
  const Case cases[] = {
      {"[]", "", "", "", "-"},
      {R"({"name":"x"})", "", "", "", "-"},
      {R"([{"name":"  مسافات  ","created_at":5,"start":45000.5,"data_date":"46000"}])", "",
       "  مسافات  |-|-|-|<now>|-", "", "-"},
      {R"([{"name":"a","active":true},{"name":"b","active":true},{"name":"c","active":1}])", "",
       "a|-|-|-|<now>|-;b|-|-|-|<now>|-;c|-|-|-|<now>|-", "", "b"},
      {R"([{"name":"r","created_at":"t","finish":18446744073709551615,)"
       R"("rows":[["A",45000,null,5],["B","x",1.5,-2]]}])",
       "", "r|-|-|-|t|-", "r|A|45000|-|5;r|B|-|-|-2", "-"},
      {R"([{"name":"a"},{"name":"   "}])", kBadBlock},
      {R"([{"name":"a"},"b"])", kBadBlock},
      {R"([{"name":7}])", kBadBlock},
      {R"([{"name":"a","rows":[["A",1,2]]}])", kBadBlock},
      {R"([{"name":"a","rows":[[1,1,2,3]]}])", kBadBlock},
      {R"([{"name":"a","rows":[["A",1,2,3],["A",4,5,6]]}])",
       "UNIQUE constraint failed: prj_baseline_rows.baseline_id, prj_baseline_rows.act_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    // Each case starts from an untouched target. A refused block may already have created its
    // first elements, and the rollback below takes those back too.
    testing_edits::run(db, "SAVEPOINT t");
    // A choice that matches no baseline: an accepted block without an active element must clear
    // it.
    testing_edits::run(db, "UPDATE projects SET baseline_id=12345 WHERE id=2");
    Status s = import_text(target, c.block);
    if (*c.error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
    } else {
      ASSERT_TRUE(s) << s.error();
      // The time of the import stands wherever the block gave no text.
      EXPECT_EQ(baselines_of(target), c.baselines);
      EXPECT_EQ(rows_of(target), c.rows);
      EXPECT_EQ(active_name(target), c.active);
      // active_name would show a leftover 12345 as "-" as well, so the column is checked to be
      // null exactly when no active baseline is expected.
      EXPECT_EQ(cell(db, "SELECT ifnull(baseline_id,'-') FROM projects WHERE id=2") == "-",
                std::string(c.active) == "-");
    }
    // ROLLBACK TO undoes the work but keeps the savepoint open; RELEASE closes it.
    testing_edits::run(db, "ROLLBACK TO t; RELEASE t");
  }
}

TEST_F(Baselines, CopyWithoutBaselinesClearsTheTargetsActiveOne) {
  // Id 3 matches no baseline, so only the copy itself can turn the column to null.
  testing_edits::run(db, "UPDATE projects SET baseline_id=3 WHERE id=2");
  auto block = load_baselines_for_export(db, source);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(json::write(*block), "[]");
  ASSERT_TRUE(copy_baselines(db, source, target));
  EXPECT_EQ(cell(db, "SELECT baseline_id FROM projects WHERE id=2"), "NULL");
}

TEST_F(Baselines, SaveCopiesTheStoredResultsAndBecomesActive) {
  // Never calculated: the save calculates first.
  ASSERT_EQ(count("SELECT count(*) FROM prj_results WHERE project_id=1"), 0);
  // User 5 is added so that the creator passed to the save names an existing row.
  testing_edits::run(db,
                     "UPDATE projects SET data_date=46040 WHERE id=1;"
                     "INSERT INTO users(id,username,display_name,pass_hash,role) "
                     "VALUES (5,'u','u','x','engineer')");
  auto first = insert_baseline(db, source, "  العقد الأصلي  ", 5);
  ASSERT_TRUE(first) << first.error();
  const std::int64_t results = count("SELECT count(*) FROM prj_results WHERE project_id=1");
  ASSERT_GT(results, 0);
  // The name is stored trimmed, and the header dates are the earliest start and latest finish.
  // Both subqueries read all of prj_results, so no other project may have been calculated by this
  // point.
  EXPECT_EQ(baselines_of(source), "العقد الأصلي|46040|" +
                                      cell(db, "SELECT min(start) FROM prj_results") + "|" +
                                      cell(db, "SELECT max(finish) FROM prj_results") + "|<now>|5");
  // Reads every baseline row without a filter, so it has to come before the second save.
  EXPECT_EQ(rows(db, "SELECT act_id||start||finish||dur FROM prj_baseline_rows ORDER BY act_id"),
            rows(db,
                 "SELECT act_id||start||finish||dur FROM prj_results WHERE project_id=1 "
                 "ORDER BY act_id"));
  auto second = insert_baseline(db, source, "العقد الأصلي 2", std::nullopt);
  ASSERT_TRUE(second) << second.error();
  auto list = list_project_baselines(db, source);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].active);
  EXPECT_TRUE((*list)[1].active);
  EXPECT_EQ((*list)[1].activities, results);
}

TEST_F(Baselines, SaveRefusals) {
  std::string sixty, sixty_one;
  // Each letter takes two bytes in UTF-8, so sixty of them are 120 bytes: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 60; ++i) sixty += "ب";
  sixty_one = sixty + "ب";
  ASSERT_TRUE(insert_baseline(db, source, "Contract", std::nullopt));
  EXPECT_TRUE(insert_baseline(db, source, "contract", std::nullopt));  // letter case counts
  EXPECT_TRUE(insert_baseline(db, source, sixty, std::nullopt));
  EXPECT_TRUE(insert_baseline(db, target, "Contract", std::nullopt));  // another project
  // A removed project must be refused with the same text as id 99, which has no row.
  const std::int64_t gone = add_project("B-3");
  ASSERT_TRUE(soft_delete_project(db, gone));
  struct Case {
    std::int64_t project;
    std::string name;
    const char* error;
  } cases[] = {
      {source, " ", "اكتب اسم الـ Baseline (مثال: العقد الأصلي)"},
      {source, sixty_one, "الاسم طويل جداً (60 حرفاً بحد أقصى)"},
      {gone, "x", "المشروع غير موجود"},
      {99, "x", "المشروع غير موجود"},
      {source, " Contract ", "يوجد Baseline بالاسم «Contract» بالفعل"},
  };
  // Comparing whole dumps shows that a refusal leaves no trace in any table, not just in the
  // baselines.
  const std::string before = testing::database_dump(db);
  for (const Case& c : cases)
    EXPECT_EQ(error_of(insert_baseline(db, c.project, c.name, 1)), c.error);
  EXPECT_EQ(testing::database_dump(db), before);

  // A project that cannot be scheduled saves nothing.
  const std::int64_t undated = add_project("B-4");
  // Without a start date the calculation that precedes the save fails, and its text is what the
  // caller gets.
  testing_edits::run(
      db, ("UPDATE projects SET start_date=NULL WHERE id=" + std::to_string(undated)).c_str());
  EXPECT_EQ(error_of(insert_baseline(db, undated, "x", 1)), "تاريخ البداية أو تاريخ القواعد مطلوب");
  EXPECT_EQ(count("SELECT count(*) FROM prj_baselines WHERE project_id=" + std::to_string(undated)),
            0);
}

TEST_F(Baselines, RenameDeleteAndChooseTheActiveOne) {
  save_two();  // 7 and 9 of the source, 9 active
  // Baseline 7 exists but belongs to the source, so through the target it counts as missing.
  EXPECT_EQ(error_of(rename_project_baseline(db, target, 7, "x")), "الـ Baseline غير موجود");
  EXPECT_EQ(error_of(rename_project_baseline(db, source, 7, " ")), "اكتب الاسم");
  EXPECT_EQ(error_of(rename_project_baseline(db, source, 7, " المراجعة ")),
            "يوجد Baseline بالاسم «المراجعة» بالفعل");
  // The duplicate check leaves out the baseline being renamed; otherwise saving its unchanged name
  // would be refused.
  EXPECT_TRUE(rename_project_baseline(db, source, 7, " العقد "));  // its own name
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "x";
  EXPECT_TRUE(rename_project_baseline(db, source, 7, long_name));  // no limit on a rename

  EXPECT_EQ(error_of(set_project_baseline(db, target, 7)), "الـ Baseline غير موجود");
  // Clearing checks neither project nor baseline, unlike choosing one.
  EXPECT_TRUE(set_project_baseline(db, 99, std::nullopt));  // no row, no effect
  ASSERT_TRUE(set_project_baseline(db, source, 7));
  EXPECT_EQ(active_name(source), long_name);
  ASSERT_TRUE(set_project_baseline(db, source, std::nullopt));
  EXPECT_EQ(active_name(source), "-");

  ASSERT_TRUE(set_project_baseline(db, source, 9));
  // Deleting 7 must leave the choice of 9 alone; only deleting 9 itself clears it.
  ASSERT_TRUE(delete_project_baseline(db, source, 7));  // not the active one
  EXPECT_EQ(active_name(source), "المراجعة");
  EXPECT_EQ(error_of(delete_project_baseline(db, target, 9)), "الـ Baseline غير موجود");
  ASSERT_TRUE(delete_project_baseline(db, source, 9));
  EXPECT_EQ(active_name(source), "-");
  EXPECT_EQ(count("SELECT count(*) FROM prj_baseline_rows"), 0);
}

}  // namespace
}  // namespace orvel
