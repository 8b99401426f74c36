#include "store/undo.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/custom_activities.h"
#include "store/db_testing.h"
#include "store/edits_testing.h"
#include "store/projects.h"
#include "store/relations.h"
#include "store/table_dump.h"

namespace orvel {
namespace {

using namespace testing_edits;

// An edit whose effect shows in the recomputed results.
Status set_manual_duration_for_test(sql::Connection& db) {
  ORVEL_TRY(sql::execute(db, "UPDATE prj_activities SET manual_dur=9 WHERE act_id='A100'"));
  ORVEL_TRY(recalc_project_results(db, kProject));
  return ok();
}

// Every cell of the project row and its four tables with its storage class,
// and with ROWIDS each row's id.
std::string state(sql::Connection& db, bool rowids = false) {
  std::string out;
  for (const char* table :
       {"projects", "prj_wbs", "prj_activities", "prj_relations", "prj_progress"}) {
    auto cols = table_columns(db, table);
    EXPECT_TRUE(cols) << cols.error();
    std::string expr = rowids ? "rowid" : "";
    for (const std::string& c : *cols)
      expr += (expr.empty() ? "" : "||'|'||") + ("typeof(" + c + ")||':'||quote(" + c + ")");
    std::string where = std::string(table) == "projects" ? "id=1" : "project_id=1";
    out += std::string(table) + "=" +
           rows(db, "SELECT " + expr + " FROM " + table + " WHERE " + where + " ORDER BY rowid") +
           "\n";
  }
  return out;
}

// Unusual but valid contents: reals in integer columns, whole reals, extreme
// reals, Arabic and control characters, a small WBS tree, progress.
void add_variety(sql::Connection& db) {
  run(db, R"sql(
UPDATE projects SET start_phase=2.0, end_phase=7.5, client='عميل "أ"', w_adjust=1e300,
  data_date=46010 WHERE id=1;
INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES
  (10,1,NULL,'1','Root',1),(11,1,10,'1','Child',1),(12,1,11,'2','Leaf',2);
UPDATE prj_activities SET wbs_node=12, cons_start=1.5, manual_dur=4.0,
  notes='tab	line
two' WHERE act_id='A100';
UPDATE prj_activities SET p6_task_id=5e-324, dur_half=-0.5 WHERE act_id='A200';
INSERT INTO prj_progress(project_id,act_id,actual_start,pct,updated_at,delay_cause,delay_note)
  VALUES (1,'A100',46001,0.25,'2026-01-02 03:04:05','weather','ملاحظة'),
         (1,'A000',46000,1.0,'2026-01-01 00:00:00',NULL,NULL);
)sql");
}

TEST(UndoSnapshot, CaptureEditsRestoreGivesBackTheExactRows) {
  auto db = fixture_db();
  add_variety(db);
  const std::string before = state(db);
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap) << snap.error();

  // Edits of every kind, then back.
  NewActivity a;
  a.name = "Pergola";
  a.wbs = "P1";
  a.dur = 2;
  a.after = "A100";
  ASSERT_TRUE(insert_custom_activity(db, kProject, a));
  ASSERT_TRUE(upsert_relation(db, kProject, "A200", "A300", "FF", 3));
  ASSERT_TRUE(set_activity_cancelled(db, kProject, "A200", true));
  ASSERT_TRUE(remove_relation(db, kProject, "A000", "A100"));
  run(db,
      "UPDATE prj_activities SET wbs_node=NULL; DELETE FROM prj_wbs WHERE id=11; DELETE FROM "
      "prj_progress WHERE act_id='A000';"
      "UPDATE projects SET name='Changed', start_date=NULL, w_adjust=2 WHERE id=1;"
      "INSERT INTO prj_wbs(id,project_id,code,name,sort) VALUES (20,1,'9','New',9)");
  ASSERT_NE(state(db), before);

  ASSERT_TRUE(apply_undo_snapshot(db, kProject, *snap));
  EXPECT_EQ(state(db), before);
  // The same text again: a restore is repeatable.
  EXPECT_EQ(*capture_undo_snapshot(db, kProject), *snap);
}

// A restore keeps the rows that already match the snapshot in place; the
// rows, their values and their order must come out exactly as if every row
// had been put back.
TEST(UndoSnapshot, RestoreAfterAnyEditGivesBackTheRowsInTheirOrder) {
  const std::vector<std::string> edits = {
      // one row changed in the middle (a whole real where an integer was)
      "UPDATE prj_activities SET manual_dur=7 WHERE act_id='A200'",
      // a row gone from the middle: the snapshot has more rows than the table
      "DELETE FROM prj_relations WHERE seq=2",
      // a row added at the end, and a row added and the first row changed
      "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,mask) "
      "VALUES (1,99,'A000','A300','SS','111111111')",
      "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,mask) "
      "VALUES (1,98,'A000','A999','FF','111111111');"
      "UPDATE prj_relations SET lag=5 WHERE seq=1",
      // first and last rows changed, the middle untouched
      "UPDATE prj_activities SET name='x' WHERE rowid IN (SELECT min(rowid) FROM prj_activities "
      "UNION SELECT max(rowid) FROM prj_activities)",
      // the same row moved to the end
      "CREATE TEMP TABLE moved AS SELECT * FROM prj_activities WHERE act_id='A100';"
      "DELETE FROM prj_activities WHERE act_id='A100';"
      "INSERT INTO prj_activities SELECT * FROM temp.moved; DROP TABLE temp.moved",
      // two middle rows swapped in content
      "UPDATE prj_relations SET seq=-seq WHERE seq IN (2,3);"
      "UPDATE prj_relations SET seq=5-(-seq) WHERE seq IN (-2,-3)",
      // every row of a table gone, another table emptied of one value
      "DELETE FROM prj_progress; UPDATE prj_activities SET notes=NULL",
  };
  for (const std::string& edit : edits) {
    SCOPED_TRACE(edit);
    auto db = fixture_db();
    add_variety(db);
    const std::string before = state(db);
    auto snap = capture_undo_snapshot(db, kProject);
    ASSERT_TRUE(snap) << snap.error();
    run(db, edit.c_str());
    ASSERT_NE(state(db), before);
    // The same edit undone from the snapshot laid out otherwise, read whole
    // as JSON: the rows, their ids included, come out the same either way.
    auto other = fixture_db();
    add_variety(other);
    run(other, edit.c_str());
    Status s = apply_undo_snapshot(db, kProject, *snap);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(state(db), before);
    EXPECT_EQ(*capture_undo_snapshot(db, kProject), *snap);
    ASSERT_TRUE(
        apply_undo_snapshot(other, kProject, json::write(*json::parse(*snap), {.pretty = true})));
    // (the two projects were made at different moments)
    for (sql::Connection* c : {&db, &other})
      run(*c, "UPDATE projects SET created_at='', updated_at=''");
    EXPECT_EQ(state(db, true), state(other, true));
  }
}

// A snapshot without a column of the live table (taken before the column
// was added) gives every restored row that column's default, also the rows
// that otherwise match.
TEST(UndoSnapshot, RestoreOfASnapshotLackingAColumnGivesItsDefaultEverywhere) {
  auto db = fixture_db();
  add_variety(db);
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap) << snap.error();
  auto doc = json::parse(*snap);
  ASSERT_TRUE(doc) << doc.error();
  json::Value* acts = nullptr;
  for (json::Member& t : doc->as_object()[1].value.as_object())
    if (t.key == "prj_activities") acts = &t.value;
  ASSERT_NE(acts, nullptr);
  json::Array& columns = acts->as_object()[0].value.as_array();
  std::size_t notes = 0;
  while (columns[notes].as_string() != "notes") ++notes;
  columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(notes));
  for (json::Value& row : acts->as_object()[1].value.as_array())
    row.as_array().erase(row.as_array().begin() + static_cast<std::ptrdiff_t>(notes));

  ASSERT_EQ(cell(db, "SELECT count(*) FROM prj_activities WHERE notes IS NOT NULL"), "1");
  ASSERT_TRUE(apply_undo_snapshot(db, kProject, json::write_sorted(*doc)));
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_activities WHERE notes IS NOT NULL"), "0");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_activities"), "7");
}

TEST(UndoSnapshot, DocumentShape) {
  auto db = fixture_db();
  add_variety(db);
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap);
  const std::string& s = *snap;
  EXPECT_EQ(s.rfind("{\"project\":{\"area\":null,\"block\":null,\"calendar_id\":1,", 0), 0u) << s;
  EXPECT_EQ(s.find("\": "), std::string::npos);  // compact
  EXPECT_EQ(s.find(", "), std::string::npos);
  const std::string project = s.substr(0, s.find(",\"tables\":"));
  for (const char* hidden :
       {"\"code\"", "\"id\"", "\"created_at\"", "\"updated_at\"", "\"deleted_at\"",
        "\"created_by\"", "\"baseline_id\"", "\"scenario_of\""})
    EXPECT_EQ(project.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(project.find("\"xer_encoding\":\"auto\"}"), std::string::npos);
  EXPECT_EQ(s.find("\"updated_at\":\"2026"), s.find("\"updated_at\":\"2026-01-02"));
  auto p = [&](const char* key) { return s.find(key); };
  EXPECT_LT(p("\"tables\":{\"prj_activities\""), p("\"prj_progress\":{\"columns\":[\"act_id\""));
  EXPECT_LT(p("\"prj_progress\":{"), p("\"prj_relations\":{\"columns\":[\"seq\""));
  EXPECT_LT(p("\"prj_relations\":{"), p("\"prj_wbs\":{\"columns\":[\"id\",\"parent_id\""));
  // Whole reals keep a fraction, integers do not.
  EXPECT_NE(s.find("\"start_phase\":2.0"), std::string::npos);
  EXPECT_NE(s.find("\"w_adjust\":1e300"), std::string::npos);
  EXPECT_NE(s.find("\"model_idx\":1,"), std::string::npos);
  EXPECT_NE(s.find("\"tab\\tline\\ntwo\""), std::string::npos);
  EXPECT_NE(s.find("عميل \\\"أ\\\""), std::string::npos);
}

// The calendar a snapshot puts its project on is read from its project
// object alone: a value that only looks like it elsewhere does not count.
TEST(UndoSnapshot, CalendarIdIsReadFromTheProjectObject) {
  auto db = fixture_db();
  run(db, "INSERT INTO calendars(id,name) VALUES (7,'سبعة'); UPDATE projects SET calendar_id=7");
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snapshot_calendar_id(*snap), 7);
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {R"({"project":{"area":"\"calendar_id\":9","calendar_id":3},"tables":{}})", 3},
      {R"({"project":{"area":{"calendar_id":9},"name":"x"},"tables":{"calendar_id":4}})",
       std::nullopt},
      {R"({"tables":{},"project":{"calendar_id":5}})", 5},
      {R"({"project":{"calendar_id":"3"}})", std::nullopt},
      {R"({"project":{"calendar_id":null}})", std::nullopt},
      {R"({"project":{"calendar_id":18446744073709551615}})", std::nullopt},
      {"{not a snapshot", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(snapshot_calendar_id(text), id) << text;
}

TEST(UndoSnapshot, CaptureRefusesMissingOrRemovedProjects) {
  auto db = fixture_db();
  for (std::int64_t id : {std::int64_t{2}, kProject}) {
    if (id == kProject) run(db, "UPDATE projects SET deleted_at=datetime('now') WHERE id=1");
    auto r = capture_undo_snapshot(db, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "المشروع غير موجود");
  }
}

TEST(UndoSnapshot, RestoreReadsDocumentsLeniently) {
  auto db = fixture_db();
  struct Case {
    const char* name;
    const char* doc;
    const char* expect;  // a query and its expected rows after the restore
    const char* rows;
  } cases[] = {
      {"protected columns are never written",
       R"({"project":{"code":"HACK","id":9,"updated_at":"x","baseline_id":5,"scenario_of":3,"name":"N"},"tables":{}})",
       "SELECT id,code,name,baseline_id,scenario_of FROM projects", "1|P-1|N|NULL|NULL"},
      {"unknown project keys are ignored",
       R"({"project":{"name\"=1,code":"x","no_such":1},"tables":{}})",
       "SELECT code,name FROM projects", "P-1|Villa"},
      {"a missing table empties it", R"({"project":{},"tables":{}})",
       "SELECT count(*) FROM prj_activities", "0"},
      {"short rows get NULL, true is 1",
       R"({"tables":{"prj_wbs":{"columns":["id","parent_id","code","name","sort","extra"],
          "rows":[[5,null,"1","N",true,7]]},"prj_relations":{"columns":["seq","pred","succ","kind","mask"],
          "rows":[[1,"A","B","FS","111111111"]]}}})",
       "SELECT (SELECT id||'|'||quote(parent_id)||'|'||sort||'|'||typeof(sort) FROM prj_wbs)||'|'||"
       "(SELECT lag||roof_cond||disabled||origin FROM prj_relations)",
       "5|NULL|1|integer|00template"},
      {"columns the table lacks, project_id and repeats are skipped",
       R"({"tables":{"prj_wbs":{"columns":["id","project_id","code","code","name","sort","x\"y"],
          "rows":[[7,2,"a","b","N",1,0]]}}})",
       "SELECT project_id,id,code FROM prj_wbs", "1|7|a"},
      {"numbers keep their kind",
       R"({"tables":{"prj_wbs":{"columns":["id","code","name","sort"],
          "rows":[[1,"c","n",18446744073709551615],[2,"c","n",-9223372036854775808],[3,"c","n",2.5]]},
          "prj_progress":{"columns":["act_id","pct","actual_start"],"rows":[["A100",1,1.0]]}}})",
       "SELECT * FROM (SELECT typeof(sort) FROM prj_wbs ORDER BY id) UNION ALL SELECT "
       "typeof(pct)||typeof(actual_start) FROM "
       "prj_progress",
       "real;integer;real;realinteger"},
      {"rows that are not a list need no columns",
       R"({"tables":{"prj_wbs":{"columns":[],"rows":["bad"]}}})", "SELECT count(*) FROM prj_wbs",
       "0"},
  };
  for (const Case& c : cases) {
    auto db2 = fixture_db();
    Status r = apply_undo_snapshot(db2, kProject, c.doc);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(rows(db2, c.expect), c.rows) << c.name;
  }
}

TEST(UndoSnapshot, FailedRestoreLeavesTheProjectAsItWas) {
  auto db = fixture_db();
  add_variety(db);
  const std::string before = state(db);
  struct Case {
    const char* doc;
    const char* error;  // nullptr: any text
  } cases[] = {
      {"{\"tables\":", nullptr},
      {R"({"project":{"name":"X"},"tables":{"prj_relations":{"columns":["seq"],"rows":["bad",[1]]}}})",
       "صورة التراجع تالفة"},
      {R"({"project":{"name":"X"},"tables":{"prj_activities":{"columns":["seq","act_id"],"rows":[[1,"A"]]}}})",
       "تعذّر التراجع (prj_activities): NOT NULL constraint failed: prj_activities.name"},
      {R"({"tables":{"prj_wbs":{"columns":["id","code","name","sort"],"rows":[[1,"a","b",1],[1,"a","b",1]]}}})",
       "تعذّر التراجع (prj_wbs): UNIQUE constraint failed: prj_wbs.id"},
      {R"({"tables":{"prj_activities":{"columns":["seq","act_id","name","dur_default","scales","mask","keep_until_phase","roof_only","cancelled","slot","wbs_node"],"rows":[[1,"A","n",1,0,"1",1,0,0,0,999]]}}})",
       "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    Status r = apply_undo_snapshot(db, kProject, c.doc);
    ASSERT_FALSE(r) << c.doc;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(state(db), before) << c.doc;
  }
  auto r = apply_undo_snapshot(db, 2, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "المشروع غير موجود");
}

TEST(UndoSnapshot, RestoreRecomputesTheStoredResults) {
  auto db = fixture_db();
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap);
  ASSERT_TRUE(set_manual_duration_for_test(db));
  ASSERT_TRUE(restore_undo_snapshot(db, kProject, *snap));
  const std::string restored =
      rows(db, "SELECT act_id,dur,start,finish FROM prj_results ORDER BY act_id");
  EXPECT_NE(restored, "");
  // Back to the template duration scaled by the model (5 x 2.5 / 3.5), not the manual 9.
  EXPECT_EQ(cell(db, "SELECT dur FROM prj_results WHERE act_id='A100'"), "4");
  EXPECT_EQ(cell(db, "SELECT quote(manual_dur) FROM prj_activities WHERE act_id='A100'"), "NULL");

  // A snapshot the engine cannot schedule is not restored: the engine's text
  // is the answer and the database is as it was.
  run(db, "UPDATE projects SET start_date=NULL");
  auto dateless = capture_undo_snapshot(db, kProject);
  run(db, "UPDATE projects SET start_date=46000");
  const std::string before = testing::database_dump(db);
  auto r = restore_undo_snapshot(db, kProject, *dateless);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "تاريخ البداية أو تاريخ القواعد مطلوب");
  EXPECT_EQ(testing::database_dump(db), before);
}

// 70 WBS rows (two full groups of 32 and a tail); `fault` puts a repeated id
// or a string in place of a row.
std::string wbs_dump(std::map<int, std::string> faults) {
  std::string rows;
  for (int i = 1; i <= 70; ++i) {
    if (i > 1) rows += ',';
    auto f = faults.find(i);
    rows += f != faults.end() ? f->second
                              : "[" + std::to_string(i) + ",\"c\",\"n" + std::to_string(i) + "\"," +
                                    std::to_string(70 - i) + "]";
  }
  return R"({"tables":{"prj_wbs":{"columns":["id","code","name","sort"],"rows":[)" + rows + "]}}}";
}

TEST(TableDump, ManyRowsKeepTheirOrderAndTheFirstFault) {
  auto db = fixture_db();
  ASSERT_TRUE(apply_undo_snapshot(db, kProject, wbs_dump({})));
  EXPECT_EQ(
      cell(db,
           "SELECT count(*)||'/'||sum(id*sort)||'/'||group_concat(id) FROM "
           "(SELECT id,sort FROM prj_wbs ORDER BY rowid)"),
      "70/" + std::to_string([] {
        int t = 0;
        for (int i = 1; i <= 70; ++i) t += i * (70 - i);
        return t;
      }()) +
          "/" + [] {
            std::string ids;
            for (int i = 1; i <= 70; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
            return ids;
          }());
  struct Case {
    std::map<int, std::string> faults;
    const char* error;
  } cases[] = {
      {{{40, "[1,\"c\",\"n\",0]"}, {50, "\"bad\""}},
       "تعذّر التراجع (prj_wbs): UNIQUE constraint failed: prj_wbs.id"},
      {{{40, "\"bad\""}, {50, "[1,\"c\",\"n\",0]"}}, "صورة التراجع تالفة"},
      {{{36, "[1,\"c\",\"n\",0]"}, {38, "7"}},
       "تعذّر التراجع (prj_wbs): UNIQUE constraint failed: prj_wbs.id"},
      {{{69, "null"}}, "صورة التراجع تالفة"},
  };
  for (const Case& c : cases) {
    auto r = apply_undo_snapshot(db, kProject, wbs_dump(c.faults));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(cell(db, "SELECT count(*) FROM prj_wbs"), "70");
  }
}

TEST(TableDump, TableColumnsTakesTheNameAsAValue) {
  auto db = fixture_db();
  auto cols = table_columns(db, "prj_relations");
  ASSERT_TRUE(cols);
  EXPECT_EQ(cols->size(), 10u);
  EXPECT_EQ(cols->front(), "project_id");
  auto none = table_columns(db, "prj_relations); DROP TABLE projects; --");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

// A dump given as text is cut into its rows by brackets, separators and
// strings alone; anything not laid out as this program writes it is refused
// (and then read whole by the JSON reader).
TEST(TableDump, TextIsCutIntoRowsAsWritten) {
  using Spans = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    std::optional<Spans> spans;
  } cases[] = {
      {"[]", Spans{}},
      {R"([1,"a,]",[2,[3]],{"k":"}"},null])",
       Spans{"1", R"("a,]")", "[2,[3]]", R"({"k":"}"})", "null"}},
      {R"(["a\"b",-1.5e-7])", Spans{R"("a\"b")", "-1.5e-7"}},
      {R"(["a\\",1])", Spans{R"("a\\")", "1"}},
      {R"(["\\\"]"])", Spans{R"("\\\"]")"}},
      {"[1,2", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {" [1]", std::nullopt},
      {"[1] ", std::nullopt},
      {"[1, 2]", Spans{"1", " 2"}},  // a scalar is not looked into
      {R"(["abc])", std::nullopt},
      {"[[1]", std::nullopt},
      {"1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(array_spans(c.text), c.spans);
  }

  using Members = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(object_spans("{}"), Members{});
  EXPECT_EQ(object_spans(R"({"a":1,"b":[2,"}"]})"), (Members{{"a", "1"}, {"b", R"([2,"}"])"}}));
  EXPECT_EQ(object_spans(R"({"a\"":1})"), std::nullopt);
  EXPECT_EQ(object_spans("{a:1}"), std::nullopt);
  EXPECT_EQ(object_spans(R"({"a" :1})"), std::nullopt);
  EXPECT_EQ(object_spans(R"({"a":1,})"), std::nullopt);
  EXPECT_EQ(object_spans(R"({"a":})"), std::nullopt);
}

}  // namespace
}  // namespace orvel
