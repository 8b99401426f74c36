// Kept rows never answer anything but what a fresh read answers: the loaded
// model, the undo snapshot and the stored results, after every kind of write,
// committed, rolled back, made by another connection or copied in whole.
#include "store/row_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/edits_testing.h"
#include "store/projects.h"
#include "store/undo.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace testing_edits;

// to_chars without a precision writes the shortest text that reads back to the same double, so two
// models print alike only when their numbers are equal; 0.5 gives "0.5" and 3.0 gives "3". That
// text is at most 24 characters long, which the buffer holds.
std::string num(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <class T>
std::string opt(const std::optional<T>& v) {
  // An empty value must not look like a zero: nothing gives "-", 0 gives "0".
  if (!v) return "-";
  // std::to_string on a double stops at six decimals and would hide a smaller difference, so
  // floating types go through num().
  if constexpr (std::is_floating_point_v<T>)
    return num(*v);
  else
    return std::to_string(*v);
}

// Every field of a loaded model, in order.
std::string describe(const ProjectModel& pm) {
  // A field left out of this text can go stale without a test failing, so a new field of the model
  // belongs here too.
  std::string out = std::to_string(pm.project_id) + " " + pm.code + " " + opt(pm.start_date) + " " +
                    opt(pm.target_date) + " " + opt(pm.footing_date) + " " + num(pm.start_phase) +
                    " w" + num(pm.weights.w_roof) + "," + num(pm.weights.w_half) + "," +
                    num(pm.weights.w_full) + "," + num(pm.weights.w_base) + "," +
                    num(pm.weights.w_adjust) + "\n";
  // Prints the project's own villa model and each one of the catalogue in the same form, enums as
  // their numbers.
  auto model = [](const VillaModel& m) {
    return std::to_string(m.index) + ":" + m.name + ":" +
           std::to_string(static_cast<int>(m.basement)) + std::to_string(m.floors) +
           std::to_string(static_cast<int>(m.roof)) + (m.enabled ? "e" : "d") + " ";
  };
  out += "model " + model(pm.model) + "\ncatalogue ";
  for (const VillaModel& m : pm.tpl.models) out += model(m);
  out += "\n";
  for (const Activity& a : pm.tpl.activities) {
    out += a.id + "|" + a.name + "|" + a.kind + "|" + a.wbs + "|" + a.department + "|" + a.floor +
           "|" + a.executor + "|" + num(a.dur_default) + "|";
    // The basement durations are there or missing as a whole, while each roof duration can be
    // missing by itself and then prints as "-".
    if (a.dur_by_basement)
      for (double d : *a.dur_by_basement) out += num(d) + ",";
    out += "|";
    for (const auto& d : a.dur_by_roof) out += opt(d) + ",";
    out += "|" + std::to_string(a.scales_with_model) + a.mask + num(a.keep_until_phase) +
           std::to_string(static_cast<int>(a.roof_cond)) + std::to_string(a.cancelled) +
           std::to_string(a.slot) + "|" + opt(a.p6_task_id) + opt(a.p6_wbs_id) + opt(a.wbs_order) +
           "\n";
  }
  for (const Relation& r : pm.tpl.relations)
    out += r.pred + ">" + r.succ + " " + std::to_string(static_cast<int>(r.kind)) + " " +
           std::to_string(r.lag) + " " + r.mask + " " +
           std::to_string(static_cast<int>(r.roof_cond)) + std::to_string(r.disabled) + "\n";
  // Sorted as text, so that the order in which the container hands out its entries, which may
  // depend on how it was filled, does not count as a difference.
  std::vector<std::string> manual;
  for (const auto& [id, d] : pm.manual_durations) manual.push_back(id + "=" + num(d));
  std::sort(manual.begin(), manual.end());
  for (const std::string& m : manual) out += m + " ";
  out += "\nweekend ";
  for (bool off : pm.calendar.weekend) out += off ? "1" : "0";
  // Copied out and sorted for the same reason as the manual durations.
  std::vector<Day> holidays(pm.calendar.holidays.begin(), pm.calendar.holidays.end());
  std::sort(holidays.begin(), holidays.end());
  for (Day d : holidays) out += " " + std::to_string(d);
  return out + "\n";
}

// What a project reads as through one connection: its model, its undo
// snapshot, and the results a recalculation stores (then read back).
std::string project_state(sql::Connection& db) {
  // A failing step puts its error into the text instead of ending the check, so both sides must
  // also fail alike. The recalculation comes last but for the read back, because it writes.
  std::string out;
  auto model = load_project_model(db, kProject);
  out += model ? describe(*model) : "model: " + model.error();
  auto snap = capture_undo_snapshot(db, kProject);
  out += "\n" + (snap ? *snap : "snapshot: " + snap.error());
  auto calc = recalc_project_results(db, kProject);
  out += "\n" + (calc ? std::string("calculated") : "calc: " + calc.error()) + "\n";
  out += rows(db,
              "SELECT act_id,dur,es,ef,ls,lf,tf,critical,start,finish,late_start,late_finish "
              "FROM prj_results WHERE project_id=1 ORDER BY rowid");
  return out;
}

// The edit fixture in a database file, so that other connections can look.
struct FileFixture {
  fs::path dir;
  std::string path;
  sql::Connection db;

  FileFixture() {
    // mkdtemp puts the name it chose over the X's in place, so it needs a string that can be
    // written to.
    std::string tmpl = (fs::temp_directory_path() / "orvel-kept-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = (dir / "a.db").string();
    sql::Connection memory = fixture_db();
    auto file = open_database(path);
    EXPECT_TRUE(file) << file.error();
    db = std::move(*file);
    // A step of -1 copies all pages at once, replacing whatever open_database put into the new
    // file with the fixture's tables.
    auto copy = sql::Backup::start(db, memory);
    EXPECT_TRUE(copy && copy->step(-1));
  }
  ~FileFixture() {
    // Members are destroyed only after this body has run, so the connection is closed here by
    // assigning an empty one; otherwise the directory would be removed with its database still
    // open.
    db = sql::Connection();
    fs::remove_all(dir);
  }

  // The state through the kept rows equals the state a new connection reads.
  void expect_fresh() {
    // The connection with the kept rows must answer first. A recalculation stored by the other one
    // could count as an outside commit, make this one drop what it kept and so hide a stale row.
    const std::string kept = project_state(db);
    auto other = open_database(path);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(kept, project_state(*other));
  }
  // The same inside a transaction: against this connection with nothing kept.
  void expect_fresh_here() {
    // Another connection sees committed data only, so it cannot serve as the measure here. The
    // second reading starts with nothing kept and fills the cache again from the open transaction,
    // which gives a later rollback something to drop.
    const std::string kept = project_state(db);
    db.note_all_changed();
    EXPECT_EQ(kept, project_state(db));
  }
};

// One case of the table below. It gets the whole fixture rather than the connection, so that it
// can open the file a second time or check the state half way.
struct Write {
  const char* name;
  std::function<void(FileFixture&)> run;
};

// The function keeps the pointer, not the text, so the SQL must outlive it; string literals do.
std::function<void(FileFixture&)> sql_batch(const char* sql) {
  return [sql](FileFixture& f) { run(f.db, sql); };
}

TEST(KeptRows, EqualAFreshReadAfterEveryKindOfWrite) {
  const Write writes[] = {
      {"activity changed",
       sql_batch("UPDATE prj_activities SET manual_dur=7, name='حفر' WHERE act_id='A100'")},
      {"activity added",
       sql_batch("INSERT INTO prj_activities(project_id,seq,act_id,name,dur_default,scales,mask,"
                 "keep_until_phase,roof_only,cancelled,slot,is_custom) VALUES "
                 "(1,20,'C001','Custom',3,0,'111111111',1,0,0,0,1)")},
      {"activity removed", sql_batch("DELETE FROM prj_activities WHERE act_id='A200'")},
      {"activity replaced by a conflicting insert",
       sql_batch("INSERT OR REPLACE INTO prj_activities(project_id,seq,act_id,name,dur_default,"
                 "scales,mask,keep_until_phase,roof_only,cancelled,slot) VALUES "
                 "(1,30,'A200','Again',8,0,'111111111',1,0,0,0)")},
      {"row id changed", sql_batch("UPDATE prj_activities SET rowid=rowid+100 WHERE "
                                   "act_id='A300'")},
      {"relation changed", sql_batch("UPDATE prj_relations SET lag=3, kind='SS' WHERE seq=2")},
      {"relations reordered", sql_batch("UPDATE prj_relations SET seq=10-seq")},
      {"whole table emptied", sql_batch("DELETE FROM prj_relations")},
      {"project scope and dates",
       sql_batch("UPDATE projects SET end_phase=1.2, start_date=46003, w_adjust=2 WHERE id=1")},
      {"villa model changed", sql_batch("UPDATE models SET basement=1, floors=3 WHERE idx=1")},
      {"holiday added", sql_batch("INSERT INTO holidays(calendar_id,date,name,kind) VALUES "
                                  "(1,46002,'x','emergency')")},
      {"progress and WBS",
       sql_batch("INSERT INTO prj_wbs(id,project_id,parent_id,code,name,sort) VALUES "
                 "(5,1,NULL,'1','Root',1); INSERT INTO prj_progress(project_id,act_id,pct) "
                 "VALUES (1,'A100',0.5)")},
      {"statement failing half way",
       [](FileFixture& f) {
         // The CHECK fails on a later row: the rows changed before come back.
         EXPECT_FALSE(
             f.db.exec("UPDATE prj_relations SET kind=CASE WHEN seq=3 THEN 'XX' ELSE "
                       "'FF' END"));
       }},
      {"transaction rolled back",
       [](FileFixture& f) {
         // Never committed: the transaction is rolled back when it goes out of scope at the end of
         // this function.
         auto tx = sql::Transaction::begin(f.db);
         run(f.db, "UPDATE prj_activities SET manual_dur=2 WHERE act_id='A300'");
         f.expect_fresh_here();  // kept while the change is open...
       }},                       // ...and dropped with it
      {"savepoint rolled back inside a kept transaction",
       [](FileFixture& f) {
         // Begun inside an open transaction, the inner one is a savepoint. Leaving its block
         // undoes the lag of 5 alone; the duration of 11 stays and is committed with the outer
         // one.
         auto outer = sql::Transaction::begin(f.db);
         run(f.db, "UPDATE prj_activities SET dur_default=11 WHERE act_id='A100'");
         {
           auto inner = sql::Transaction::begin(f.db);
           run(f.db, "UPDATE prj_relations SET lag=5 WHERE seq=1");
           // Leaves the relation kept with its lag of 5, so the check after the block fails if the
           // rollback goes unheard.
           f.expect_fresh_here();
         }
         f.expect_fresh_here();
         must(outer->commit());
       }},
      {"savepoint rolled back by hand",
       [](FileFixture& f) {
         // No Transaction object takes part here, so the cache has to learn of the rollback from
         // plain SQL.
         run(f.db,
             "SAVEPOINT s; UPDATE projects SET start_date=46100 WHERE id=1; "
             "UPDATE prj_activities SET cancelled=1 WHERE act_id='A100'");
         f.expect_fresh_here();
         // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then ends it, so
         // that the other connection can be compared again.
         run(f.db, "ROLLBACK TO s; RELEASE s");
       }},
      {"another connection's commit",
       [](FileFixture& f) {
         // Every change here goes through the second connection, so no row callback of the first
         // one fires. It must notice the commit by itself at its next use.
         auto other = open_database(f.path);
         ASSERT_TRUE(other);
         run(*other,
             "UPDATE prj_activities SET manual_dur=4 WHERE act_id='A100'; UPDATE "
             "prj_relations SET lag=1 WHERE seq=4; UPDATE prj_results SET dur=99");
       }},
      {"whole database copied in",
       [](FileFixture& f) {
         // The copied database differs from the fixture in the name of A100, so an activity row
         // kept from before the copy would show.
         sql::Connection other = fixture_db();
         run(other, "UPDATE prj_activities SET name='Copied' WHERE act_id='A100'");
         auto copy = sql::Backup::start(f.db, other);
         ASSERT_TRUE(copy && copy->step(-1));
       }},
      {"vacuum", sql_batch("DELETE FROM prj_activities WHERE act_id='A000'; VACUUM")},
      {"undo snapshot restored",
       [](FileFixture& f) {
         auto snap = capture_undo_snapshot(f.db, kProject);
         ASSERT_TRUE(snap);
         run(f.db,
             "UPDATE prj_activities SET manual_dur=6 WHERE act_id='A200'; DELETE FROM "
             "prj_relations WHERE seq=1; UPDATE projects SET end_phase=1.6 WHERE id=1");
         // Not only a check: it keeps the changed rows, so the restore has to push out rows that
         // were just read.
         f.expect_fresh();
         must(restore_undo_snapshot(f.db, kProject, *snap));
       }},
  };
  // Each write gets a database of its own, so no case builds on what an earlier one changed.
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    FileFixture f;
    // Without this first reading the cache would be empty after the write, and the second check
    // would compare two fresh reads.
    f.expect_fresh();  // everything kept
    w.run(f);
    f.expect_fresh();
  }
}

// Compares addresses: the same pointer means the model was not built again. The result in first
// stays alive throughout, so a new model cannot land at its address and pass for the old one.
TEST(KeptRows, ModelIsSharedWhileNothingItReadsChanged) {
  sql::Connection db = fixture_db();
  auto first = shared_project_model(db, kProject);
  ASSERT_TRUE(first) << first.error();
  // Results, audit rows and the bookkeeping of the project row leave it be.
  ASSERT_TRUE(recalc_project_results(db, kProject));
  run(db, "INSERT INTO audit_log(action,entity,entity_id) VALUES ('x','project','1')");
  EXPECT_EQ(shared_project_model(db, kProject)->get(), first->get());
  // A change to a row the model reads must give a new object, and one that holds the new value.
  run(db, "UPDATE prj_activities SET manual_dur=2 WHERE act_id='A100'");
  auto second = shared_project_model(db, kProject);
  EXPECT_NE(second->get(), first->get());
  EXPECT_EQ((*second)->manual_durations.at("A100"), 2);
  run(db, "UPDATE projects SET start_date=46001 WHERE id=1");
  EXPECT_EQ(*(*shared_project_model(db, kProject))->start_date, 46001);
  // A removed project is no longer served from what was kept.
  run(db, "UPDATE projects SET deleted_at='now' WHERE id=1");
  EXPECT_FALSE(shared_project_model(db, kProject));
}

// The connection hears of rows changed only in tables with row ids: a table
// without them would change under the kept rows unheard.
TEST(KeptRows, EveryTableHasRowIds) {
  // Upper case first, because the schema may be written in either case; the stars allow any
  // spacing between the words. A table that breaks the rule is named in the failure.
  sql::Connection db = fixture_db();
  EXPECT_EQ(rows(db,
                 "SELECT name FROM sqlite_schema WHERE type='table' AND "
                 "upper(sql) GLOB '*WITHOUT*ROWID*'"),
            "");
}

}  // namespace
}  // namespace orvel
