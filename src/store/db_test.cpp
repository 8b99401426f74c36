/*
 * Tests the life of a database file: how a new one is created, how an older one is brought up to
 * version 19, and how a newer, broken or foreign file is refused. The upgrade tests build an old
 * state through a bare Connection and migrate_to, close it by leaving the inner block, and then
 * open the same path with open_database, which runs the remaining steps. Checks on content go
 * through strings, which flattens query rows to text, and schema_dump builds on it to compare two
 * whole schemas. Further tests pin the column order, the constraints and the cascades that SQL
 * elsewhere depends on.
 */
#include "store/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A private temporary folder, removed with the test.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvel-db-XXXXXX").string();
    // mkdtemp writes the chosen letters over the XXXXXX in place, so it needs a writable buffer,
    // and it creates the folder in the same call.
    path = ::mkdtemp(tmpl.data());
  }
  // Tests declare the TempDir before their connections. Locals are destroyed in reverse order, so
  // the databases are closed by the time the folder goes.
  ~TempDir() { fs::remove_all(path); }
};

// Runs a query and returns one string per row, with "|" after each column, the last one included.
// Text and integers are printed; a NULL, a real or a blob adds nothing, so NULL and '' look alike.
// The row ('r2', '', 0, NULL, 0) becomes "r2||0||0|".
std::vector<std::string> strings(Connection& db, const std::string& q) {
  std::vector<std::string> out;
  auto st = db.prepare(q);
  EXPECT_TRUE(st) << st.error();
  while (*st->step()) {
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      sql::Value v = st->value(i);
      if (auto* s = std::get_if<std::string>(&v)) row += *s;
      if (auto* n = std::get_if<std::int64_t>(&v)) row += std::to_string(*n);
      row += "|";
    }
    out.push_back(row);
  }
  return out;
}

// The names still carry the trailing "|" from strings, so callers cut the last character before
// putting a name into SQL. The filter drops the engine's own tables, such as sqlite_sequence.
std::vector<std::string> table_names(Connection& db) {
  return strings(db,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name");
}

// Everything that makes up the schema: stored texts, columns with types,
// defaults and key positions, indexes with their columns, foreign keys.
std::vector<std::string> schema_dump(Connection& db) {
  // Ordered by name, so that two databases whose objects were created in a different order still
  // compare equal. Automatic indexes have no stored text and show an empty last field.
  auto out = strings(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  for (const auto& t : table_names(db)) {
    std::string name = t.substr(0, t.size() - 1);
    for (auto& r : strings(db, "SELECT * FROM pragma_table_xinfo('" + name + "')"))
      out.push_back(name + " col " + r);
    for (auto& r : strings(db, "SELECT * FROM pragma_foreign_key_list('" + name + "')"))
      out.push_back(name + " fk " + r);
    for (auto& ix :
         strings(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + name +
                         "') ORDER BY name")) {
      out.push_back(name + " ix " + ix);
      // The index name is the first field of the row, so it ends at the first "|".
      std::string ixname = ix.substr(0, ix.find('|'));
      for (auto& r : strings(db, "SELECT * FROM pragma_index_xinfo('" + ixname + "')"))
        out.push_back(ixname + " ixcol " + r);
    }
  }
  return out;
}

// Opens a database the way the program does, with migrations run, and hands over the connection.
// With the default path each call gets a separate database in memory; with a file path, an older
// file is upgraded in place.
Connection fresh(const std::string& path = ":memory:") {
  auto db = open_database(path);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

TEST(Database, FreshFileIsCurrentPrivateAndEmpty) {
  TempDir tmp;
  // Neither "data" nor "app" exists yet, so opening has to create both folders, and their modes
  // are checked at the end.
  fs::path file = tmp.path / "data" / "app" / "corvantis.db";
  {
    Connection db = fresh(file.string());
    EXPECT_EQ(*schema_version(db), 19);
    EXPECT_EQ(table_names(db).size(), 34u);
    // Indexes that SQLite makes for UNIQUE and PRIMARY KEY have no SQL text, so this condition
    // leaves just the ones created by name.
    auto indexes = strings(db,
                           "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                           "ORDER BY name");
    EXPECT_EQ(indexes,
              (std::vector<std::string>{"ix_holidays_cal|", "ix_prj_act_wbs|", "ix_prj_baselines|",
                                        "ix_prj_rel_succ|", "ix_prj_reports|", "ix_prj_wbs|",
                                        "office_requests_at|", "office_requests_replies|",
                                        "office_requests_unrun|", "site_updates_act|"}));
    for (const auto& t : table_names(db)) {
      std::string name = t.substr(0, t.size() - 1);
      // No migration may leave starter rows behind: a new database is empty in every table.
      EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM " + name), 0) << name;
    }
    EXPECT_EQ(strings(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal|"});
    // SQLite keeps this switch per connection, not in the file, so it shows that open_database
    // turned it on for this connection.
    EXPECT_EQ(*sql::query_i64(db, "PRAGMA foreign_keys"), 1);
    // A write makes sure the "-wal" file is there to look at. The check has to stay inside this
    // block, because SQLite normally removes that file when the last connection closes.
    ASSERT_TRUE(db.exec("INSERT INTO settings VALUES ('k','v')"));
    struct stat st {};
    ASSERT_EQ(::stat((file.string() + "-wal").c_str(), &st), 0);
    // The mask strips the file type bits and keeps the nine permission bits: 0600 lets just the
    // owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The column order of every table, as other parts of the program read them by
// position and as project files and table dumps carry them.
TEST(Database, TablesHaveTheirColumnsInOrder) {
  // Shared by tpl_activities and prj_activities, which differ in their first column and in what
  // the project table adds at the end. A column added to one table alone must not go in here.
  const std::string act =
      "name,kind,wbs,department,floor,executor,dur_default,dur_none,dur_half,dur_full,dur_stair,"
      "dur_quarter,dur_halfroof,scales,mask,keep_until_phase,roof_only,cancelled,slot,p6_task_id,"
      "p6_wbs_id,wbs_order";
  const std::string rel = "seq,pred,succ,kind,lag,mask,roof_cond,disabled";
  const std::map<std::string, std::string> want = {
      {"users", "id,username,display_name,pass_hash,role,active,created_at"},
      {"audit_log", "id,at,user_id,action,entity,entity_id,details"},
      {"settings", "key,value"},
      {"departments", "id,name,kind"},
      {"executors", "id,name"},
      {"models", "idx,name,basement,floors,roof,enabled"},
      {"calendars", "id,name,weekend,p6_name,p6_id,ramadan_mode,summer_mode"},
      {"holidays", "id,calendar_id,date,name,kind"},
      {"templates", "id,name,version,status,created_at"},
      {"tpl_activities", "template_id,seq,act_id," + act},
      {"tpl_relations", "template_id," + rel},
      {"projects",
       "id,code,name,client,company,area,suburb,block,plot_no,start_date,target_date,"
       "footing_date,model_idx,start_phase,calendar_id,template_id,template_version,w_roof,w_half,"
       "w_full,w_base,w_adjust,p6_version,xer_encoding,data_date,status,created_by,created_at,"
       "updated_at,deleted_at,end_phase,kind,baseline_id,scenario_of"},
      {"prj_activities", "project_id,seq,act_id," + act +
                             ",is_custom,manual_dur,orig_name,orig_department,orig_executor,"
                             "wbs_node,act_type,notes,cons_start"},
      {"prj_relations", "project_id," + rel + ",origin"},
      {"prj_progress",
       "project_id,act_id,actual_start,actual_finish,pct,updated_by,updated_at,delay_cause,"
       "delay_note"},
      {"prj_results",
       "project_id,act_id,dur,es,ef,ls,lf,tf,critical,start,finish,late_start,late_finish"},
      {"holiday_kinds", "calendar_id,key,name,enabled"},
      {"official_holidays", "calendar_id,date,name,key"},
      {"ramadan_periods", "calendar_id,start,days"},
      {"prj_wbs", "id,project_id,parent_id,code,name,sort"},
      {"prj_baselines", "id,project_id,name,data_date,start,finish,created_at,created_by"},
      {"prj_baseline_rows", "baseline_id,act_id,start,finish,dur"},
      {"prj_reports",
       "id,project_id,kind,seq,code,period_from,period_to,data_date,created_at,created_by,header,"
       "kpi,snapshot,photos"},
      {"prj_villa_models", "project_id,name,model,imported_at,imported_by"},
      {"dxf_templates", "name,map,updated_at"},
      {"prj_act_codes", "project_id,act_id,code"},
      {"mobile_devices", "id,name,token,user_id,created_at,last_seen,revoked"},
      {"site_updates",
       "uid,project_id,act_id,device_id,user_id,at,received_at,pct,start,finish,note,photos,prev,"
       "reverted"},
      {"prj_parties", "project_id,seq,dir,name,amount"},
      {"prj_payments", "project_id,seq,party_seq,name,pct,trigger_act,paid_date,paid_amount,note"},
      {"prj_inspections",
       "project_id,seq,act_id,kind,status,items,photos,notes,inspector,consultant,created_at,"
       "signed_at,signed_by"},
      {"prj_consultant", "project_id,file,source,data,imported_at"},
  };
  Connection db = fresh();
  // Two fewer than the 34 tables counted in the test above: office_requests and office_order are
  // not listed here. A new table needs both numbers looked at.
  ASSERT_EQ(want.size(), 32u);
  for (const auto& [table, cols] : want) {
    // The inner query sorts by cid, the column's position, before the names are joined, so a
    // column that has moved fails the test even when the set of names is the same.
    auto rows = strings(db,
                        "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                        "pragma_table_xinfo('" +
                            table + "') ORDER BY cid)");
    EXPECT_EQ(rows, std::vector<std::string>{cols + "|"}) << table;
  }
}

// Reaches the current schema along two roads, one version per opening and all at once, and expects
// identical dumps. A script that works only in the middle of a full run, or one that leaves a
// different column order, shows up here.
TEST(Database, MigratedStepByStepEqualsFresh) {
  TempDir tmp;
  std::string path = (tmp.path / "old.db").string();
  {
    auto raw = Connection::open(path);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(migrate_to(*raw, 1));
    EXPECT_EQ(*schema_version(*raw), 1);
  }
  // Each round opens a new connection, so a step has just what the file holds to start from. The
  // loop ends at 18 and leaves the step to 19 to fresh below.
  for (int v = 2; v <= 18; ++v) {  // one start per version
    auto raw = Connection::open(path);
    ASSERT_TRUE(migrate_to(*raw, v));
    EXPECT_EQ(*schema_version(*raw), v);
  }
  Connection migrated = fresh(path);
  Connection created = fresh();
  EXPECT_EQ(schema_dump(migrated), schema_dump(created));
  // integrity_check answers with the single row "ok" when it finds nothing, while
  // foreign_key_check returns a row per violation, so there success is an empty result.
  EXPECT_EQ(strings(migrated, "PRAGMA integrity_check"), std::vector<std::string>{"ok|"});
  EXPECT_TRUE(strings(migrated, "PRAGMA foreign_key_check").empty());
}

// The hashes kept of linked computers' writes were made over their
// passwords; moving on to the order of writes, every one of them goes, and
// the entries answer their ids as before.
TEST(Database, KeptWriteHashesGoWhenTheOrderOfWritesArrives) {
  TempDir tmp;
  std::string path = (tmp.path / "v17.db").string();
  {
    auto raw = Connection::open(path);
    // Stops short of the current version, so that opening the file below still has steps 18 and 19
    // to run over these rows.
    ASSERT_TRUE(migrate_to(*raw, 17));
    // One entry with a hash and a reply, and one with an empty hash and a NULL reply, to show that
    // both kinds come through the upgrade.
    ASSERT_TRUE(raw->exec(
        "INSERT INTO office_requests(device, rid, body_hash, landed, reply, at) VALUES "
        "('d','r1','5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8',1,'{}',1),"
        "('d','r2','',0,NULL,2)"));
  }
  Connection db = fresh(path);
  // The second field, the hash, is now empty for r1 too, while landed and reply are as inserted.
  // Rows from before the upgrade get 0 in seq.
  EXPECT_EQ(
      strings(db, "SELECT rid, body_hash, landed, reply, seq FROM office_requests ORDER BY rid"),
      (std::vector<std::string>{"r1||1|{}|0|", "r2||0||0|"}));
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM office_order"), 0);
}

TEST(Database, OlderDatabaseKeepsItsRows) {
  TempDir tmp;
  std::string path = (tmp.path / "v9.db").string();
  {
    auto raw = Connection::open(path);
    // A database at version 9 with one project and the rows it refers to. Steps 10 to 19 then run
    // over real data, where a step that rebuilds or extends a table could lose rows.
    ASSERT_TRUE(migrate_to(*raw, 9));
    ASSERT_TRUE(raw->exec(
        "INSERT INTO models VALUES (1,'M',0,1,0,1);"
        "INSERT INTO calendars(name) VALUES ('c');"
        "INSERT INTO templates(name) VALUES ('t');"
        "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version)"
        " VALUES ('P1','p',1,1,1,1);"));
  }
  Connection db = fresh(path);
  EXPECT_EQ(*schema_version(db), 19);
  auto row = sql::query_row(db, "SELECT code, kind, scenario_of FROM projects");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->text(0), "P1");
  EXPECT_EQ(*row->text(1), "template");  // default of a later column
  // opt_i64 gives nullopt for NULL, which is what scenario_of holds in a project that existed
  // before the upgrade.
  EXPECT_EQ(*row->opt_i64(2), std::nullopt);
  EXPECT_EQ(*sql::query_i64(db, "SELECT summer_mode FROM calendars"), 0);
}

TEST(Database, NewerDatabaseIsRefusedUntouched) {
  TempDir tmp;
  std::string path = (tmp.path / "new.db").string();
  {
    auto raw = Connection::open(path);
    // The schema version is kept in SQLite's user_version, so setting it to 20, one above the
    // newest known, is enough to pose as a later database.
    ASSERT_TRUE(
        raw->exec("CREATE TABLE keep(x); INSERT INTO keep VALUES (1); "
                  "PRAGMA user_version = 20;"));
  }
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(),
            "هذه البيانات من إصدار أحدث من البرنامج (schema 20، والبرنامج يدعم حتى 19). "
            "ثبّت أحدث إصدار من البرنامج — البيانات سليمة ولم تُمسّ.");
  auto raw = Connection::open(path);
  EXPECT_EQ(*schema_version(*raw), 20);
  // Had a single script run before the refusal, its tables would be listed here beside "keep".
  EXPECT_EQ(table_names(*raw), std::vector<std::string>{"keep|"});
}

TEST(Database, FailingScriptKeepsThePreviousVersion) {
  TempDir tmp;
  std::string path = (tmp.path / "v7.db").string();
  {
    // The file is at version 7 and already has a table named like one that the next step creates,
    // so the upgrade fails at its first step.
    auto raw = Connection::open(path);
    ASSERT_TRUE(migrate_to(*raw, 7));
    ASSERT_TRUE(raw->exec("CREATE TABLE prj_reports(x)"));  // collides with script 8
  }
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "migration v8: table prj_reports already exists");
  auto raw = Connection::open(path);
  // The stored version moves on only with a step that succeeds. It stays 7 here, so the next
  // opening starts again at step 8.
  EXPECT_EQ(*schema_version(*raw), 7);
  EXPECT_FALSE(raw->in_transaction());
}

TEST(Database, FileThatIsNotADatabaseFails) {
  TempDir tmp;
  fs::path file = tmp.path / "junk.db";
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before it is opened. It needs content: SQLite takes an empty file for a new database.
  std::ofstream(file) << std::string(4096, 'x');
  auto db = open_database(file.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
}

TEST(Database, ConstraintsRefuseValuesOutsideTheirLists) {
  Connection db = fresh();
  // The rows the statements below point to. The tables are empty, so calendars, templates and
  // projects hand out id 1, which the later inserts rely on.
  ASSERT_TRUE(
      db.exec("INSERT INTO models VALUES (1,'M',0,1,0,1);"
              "INSERT INTO calendars(name) VALUES ('c');"
              "INSERT INTO templates(name) VALUES ('t');"
              "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version)"
              " VALUES ('P1','p',1,1,1,1);"));
  // Values outside the accepted lists, such as role 'root', link kind 'XX' or roof_cond 'Q'. The
  // last one is different: model 99 does not exist, so the foreign key refuses it.
  const char* refused[] = {
      "INSERT INTO users(username,display_name,pass_hash,role) VALUES ('a','a','h','root')",
      "INSERT INTO tpl_relations(template_id,seq,pred,succ,kind,mask) VALUES "
      "(1,1,'a','b','XX','m')",
      "INSERT INTO tpl_relations(template_id,seq,pred,succ,kind,mask,roof_cond)"
      " VALUES (1,1,'a','b','FS','m','Q')",
      "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,mask,origin)"
      " VALUES (1,1,'a','b','FS','m','other')",
      "INSERT INTO holidays(calendar_id,date,kind) VALUES (1,1,'weekend')",
      "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version,kind)"
      " VALUES ('P2','p',1,1,1,1,'free')",
      "INSERT INTO prj_parties(project_id,seq,dir,name) VALUES (1,1,'up','n')",
      "INSERT INTO prj_inspections(project_id,seq,act_id,kind,status)"
      " VALUES (1,1,'a','k','maybe')",
      "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version)"
      " VALUES ('P3','p',99,1,1,1)",
  };
  for (const char* q : refused) EXPECT_FALSE(db.exec(q)) << q;
  // Unique names compare exact bytes: a different letter case is another name.
  ASSERT_TRUE(
      db.exec("INSERT INTO users(username,display_name,pass_hash,role)"
              " VALUES ('Ali','a','h','admin')"));
  EXPECT_TRUE(
      db.exec("INSERT INTO users(username,display_name,pass_hash,role)"
              " VALUES ('ali','a','h','admin')"));
  EXPECT_FALSE(
      db.exec("INSERT INTO users(username,display_name,pass_hash,role)"
              " VALUES ('Ali','a','h','admin')"));
}

TEST(Database, DeletesCascadeOrAreRefused) {
  Connection db = fresh();
  // Parents are inserted before the rows that refer to them, because foreign keys are enforced.
  // Node 2 lies under node 1 and the activity sits on node 2, so deleting node 1 would cascade to
  // node 2 and be stopped by the activity.
  ASSERT_TRUE(db.exec(
      "INSERT INTO users(id,username,display_name,pass_hash,role) VALUES (1,'u','u','h','admin');"
      "INSERT INTO models VALUES (1,'M',0,1,0,1);"
      "INSERT INTO calendars(name) VALUES ('c');"
      "INSERT INTO holidays(calendar_id,date,kind) VALUES (1,5,'official');"
      "INSERT INTO ramadan_periods VALUES (1,100,30);"
      "INSERT INTO templates(name) VALUES ('t');"
      "INSERT INTO projects(id,code,name,model_idx,calendar_id,template_id,template_version,"
      "created_by) VALUES (1,'P1','p',1,1,1,1,1);"
      "INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES (1,1,NULL,'A','a',1);"
      "INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES (2,1,1,'B','b',1);"
      "INSERT INTO prj_activities(project_id,seq,act_id,name,dur_default,scales,mask,"
      "keep_until_phase,roof_only,cancelled,slot,wbs_node) VALUES (1,1,'A1','a',1,0,'m',1,0,0,0,2);"
      "INSERT INTO prj_baselines(id,project_id,name) VALUES (1,1,'b');"
      "INSERT INTO prj_baseline_rows(baseline_id,act_id) VALUES (1,'A1');"
      "INSERT INTO prj_inspections(project_id,seq,act_id,kind) VALUES (1,1,'A1','k');"
      "INSERT INTO audit_log(user_id,action,entity) VALUES (1,'x','y');"));
  EXPECT_FALSE(db.exec("DELETE FROM calendars WHERE id=1"));  // a project uses it
  EXPECT_FALSE(db.exec("DELETE FROM prj_wbs WHERE id=1"));    // an activity points below it
  EXPECT_FALSE(db.exec("DELETE FROM users WHERE id=1"));      // audit rows name the user
  // With the activity taken off node 2 nothing holds the subtree, and the same delete that was
  // refused above now goes through.
  ASSERT_TRUE(db.exec("UPDATE prj_activities SET wbs_node=NULL"));
  ASSERT_TRUE(db.exec("DELETE FROM prj_wbs WHERE id=1"));
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM prj_wbs"), 0);  // subtree gone
  ASSERT_TRUE(db.exec("DELETE FROM projects WHERE id=1"));
  // prj_baseline_rows has no project_id: its rows go in a second step, when the cascade from the
  // project removes their baseline.
  for (const char* t : {"prj_activities", "prj_baselines", "prj_baseline_rows", "prj_inspections"})
    EXPECT_EQ(*sql::query_i64(db, std::string("SELECT count(*) FROM ") + t), 0) << t;
  // The same delete as at the start; it succeeds now that the project is gone, and takes the
  // calendar's holidays and Ramadan periods with it.
  ASSERT_TRUE(db.exec("DELETE FROM calendars WHERE id=1"));
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM holidays"), 0);
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM ramadan_periods"), 0);
}

TEST(Database, Fill) {
  EXPECT_EQ(fill("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  // Placeholders are filled from left to right, and one with no value left stays in the text as it
  // is.
  EXPECT_EQ(fill("{}{}", {"x"}), "x{}");
}

}  // namespace
}  // namespace orvel
