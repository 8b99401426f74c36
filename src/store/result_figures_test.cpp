#include "store/result_figures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "store/calendar_assign.h"
#include "store/db.h"
#include "store/progress.h"
#include "store/project_copy.h"
#include "store/projects.h"
#include "store/projects_testing.h"
#include "store/undo.h"

namespace orvel::testing_support {
namespace {

// Success or the error of any result.
template <class R>
Status done(const R& r) {
  if (!r) return fail(r.error());
  return ok();
}

// (start, finish, activities, critical) per live project.
using Figures =
    std::map<std::int64_t, std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>,
                                      std::int64_t, std::int64_t>>;

class ResultFiguresTest : public SeededDb {
 protected:
  // The figures as the list shows them.
  Figures listed() {
    Figures out;
    auto list = list_project_summaries(db);
    EXPECT_TRUE(list) << list.error();
    if (!list) return out;
    for (const ProjectSummary& s : *list) {
      out[s.id] = {s.start, s.finish, s.activities, s.critical};
      auto one = project_summary(db, s.id);  // the one-project read agrees
      EXPECT_TRUE(one && *one);
      if (one && *one) {
        EXPECT_EQ(std::tie((*one)->finish, (*one)->activities, (*one)->critical),
                  std::tie(s.finish, s.activities, s.critical));
      }
    }
    return out;
  }

  // The same figures counted afresh from the stored rows.
  Figures counted() {
    Figures out;
    auto st = db.prepare(
        "SELECT p.id, COALESCE(p.start_date,(SELECT min(start) FROM prj_results r WHERE "
        "r.project_id=p.id)), (SELECT max(finish) FROM prj_results r WHERE r.project_id=p.id), "
        "(SELECT count(*) FROM prj_results r WHERE r.project_id=p.id), "
        "(SELECT count(*) FROM prj_results r WHERE r.project_id=p.id AND r.critical=1) "
        "FROM projects p WHERE p.deleted_at IS NULL");
    EXPECT_TRUE(st);
    EXPECT_TRUE(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
      out[*r.i64(0)] = {*r.opt_i64(1), *r.opt_i64(2), *r.i64(3), *r.i64(4)};
      return ok();
    }));
    return out;
  }

  std::int64_t calculated(const std::string& code) {
    std::int64_t id = add_project(code);
    EXPECT_TRUE(recalc_project_results(db, id));
    return id;
  }
};

TEST_F(ResultFiguresTest, ListShowsWhatTheStoredRowsGiveAfterEveryKindOfWrite) {
  const std::int64_t a = calculated("A-1");
  const std::int64_t b = calculated("B-1");
  const std::int64_t never = add_project("N-1");  // created, never calculated
  (void)never;
  auto snapshot = capture_undo_snapshot(db, a);
  ASSERT_TRUE(snapshot) << snapshot.error();

  struct Step {
    const char* what;
    std::function<Status()> write;
  };
  const std::vector<Step> steps = {
      {"first list", [] { return ok(); }},
      {"new dates, recalculated",
       [&]() -> Status {
         ORVEL_TRY(update_project_dates(db, a, 46100, std::nullopt, std::nullopt));
         return done(recalc_project_results(db, a));
       }},
      {"manual duration, recalculated",
       [&]() -> Status {
         ORVEL_TRY(set_manual_duration(db, b, "A", 40.0));
         return done(recalc_project_results(db, b));
       }},
      {"undo restore", [&] { return restore_undo_snapshot(db, a, *snapshot); }},
      {"copy", [&] { return done(copy_project(db, b, "C-1", "نسخة")); }},
      {"removal", [&] { return done(soft_delete_project(db, b)); }},
      {"calendar change",
       [&]() -> Status {
         ORVEL_TRY(sql::execute(db, "INSERT INTO calendars(name) VALUES ('آخر')"));
         std::int64_t cal = db.last_insert_rowid();
         return done(assign_project_calendar(db, a, cal));
       }},
      {"recalculation rolled back with its caller's transaction",
       [&]() -> Status {
         ORVEL_ASSIGN(sql::Transaction outer, sql::Transaction::begin(db));
         ORVEL_TRY(update_project_dates(db, a, 46300, std::nullopt, std::nullopt));
         ORVEL_TRY(recalc_project_results(db, a));
         (void)listed();  // read inside, then dropped uncommitted
         return ok();
       }},
      {"rows written elsewhere, forgotten there",
       [&]() -> Status {
         ORVEL_TRY(
             sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", a));
         return forget_result_figures(db, a);
       }},
  };
  for (const Step& s : steps) {
    Status done = s.write();
    ASSERT_TRUE(done) << s.what << ": " << done.error();
    EXPECT_EQ(listed(), counted()) << s.what;
  }
}

TEST_F(ResultFiguresTest, RestoredBackupIsNoticed) {
  const std::int64_t a = calculated("A-1");
  calculated("B-1");
  ASSERT_EQ(listed(), counted());

  // A copy of the database now, as a backup is taken.
  sqlite3* copy = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &copy), SQLITE_OK);
  auto copy_over = [](sqlite3* to, sqlite3* from) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    sqlite3_backup_finish(b);
    return rc;
  };
  ASSERT_EQ(copy_over(copy, db.raw()), SQLITE_DONE);
  const Figures before = counted();

  ASSERT_TRUE(update_project_dates(db, a, 46200, std::nullopt, std::nullopt));
  ASSERT_TRUE(recalc_project_results(db, a));
  calculated("C-1");
  ASSERT_EQ(listed(), counted());
  ASSERT_NE(counted(), before);

  // The backup put back over the live connection, pages and all.
  ASSERT_EQ(copy_over(db.raw(), copy), SQLITE_DONE);
  sqlite3_close(copy);
  EXPECT_EQ(counted(), before);
  EXPECT_EQ(listed(), before);
}

// The same database in a file, with the figures kept beside it between
// starts ("reopen" is a start).
class KeptFiguresTest : public ResultFiguresTest {
 protected:
  void SetUp() override {
    ResultFiguresTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-figures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = dir + "/office.db";
    auto file = open_database(path);
    ASSERT_TRUE(file) << file.error();
    sqlite3_backup* b = sqlite3_backup_init(file->raw(), "main", db.raw(), "main");
    ASSERT_EQ(b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR, SQLITE_DONE);
    sqlite3_backup_finish(b);
    db = std::move(*file);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // SEED: as the program starts, the kept figures are read in at once;
  // otherwise the first list reads them.
  void reopen(bool seed = true) {
    db = testing::memory_database();  // the old connection closes first
    auto file = open_database(path);
    ASSERT_TRUE(file) << file.error();
    db = std::move(*file);
    if (seed) {
      ASSERT_TRUE(seed_result_figures(db));
    }
  }

  // A start as the program makes it: whether it found many figures missing.
  bool start() {
    db = testing::memory_database();  // the old connection closes first
    auto file = open_database(path);
    EXPECT_TRUE(file) << file.error();
    if (file) db = std::move(*file);
    auto many = seed_result_figures(db);
    EXPECT_TRUE(many) << many.error();
    return many.value_or(true);
  }

  std::string kept() { return path + ".figures"; }
  std::string read_kept() {
    std::ifstream in(kept(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_kept(const std::string& bytes) {
    std::ofstream(kept(), std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string dir, path;
};

TEST_F(KeptFiguresTest, FirstListAfterAStartIsTheListCountedAfresh) {
  const std::int64_t a = calculated("A-1");
  const std::int64_t b = calculated("B-1");
  add_project("N-1");
  ASSERT_EQ(listed(), counted());
  const std::string first = read_kept();
  ASSERT_FALSE(first.empty()) << "the list keeps its figures beside the database";

  // The kept figures are what a start lists: rows changed behind the
  // program's back (the database's mark kept) show the kept figures, whether
  // read in at the start or by the list...
  for (const bool seed : {true, false}) {
    reopen(seed);
    ASSERT_TRUE(sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", b));
    EXPECT_NE(listed(), counted()) << seed;
    ASSERT_TRUE(recalc_project_results(db, b));
    ASSERT_EQ(listed(), counted());
    // A file with the new mark, for the next start.
    std::filesystem::remove(kept());
    reopen(false);
    ASSERT_EQ(listed(), counted());
  }
  // ...read in at the start itself: the file is gone before the first list.
  reopen();
  std::filesystem::remove(kept());
  ASSERT_TRUE(sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", b));
  EXPECT_NE(listed(), counted());
  ASSERT_TRUE(recalc_project_results(db, b));
  ASSERT_EQ(listed(), counted());
  reopen();
  ASSERT_EQ(listed(), counted());
  ASSERT_FALSE(read_kept().empty());
  reopen();
  ASSERT_TRUE(sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", b));
  EXPECT_NE(listed(), counted());
  // ...until the kept file goes: then they are counted from the rows again.
  std::filesystem::remove(kept());
  reopen();
  EXPECT_EQ(listed(), counted());
  ASSERT_TRUE(recalc_project_results(db, b));

  std::string stale;  // the file of an earlier state, put back later
  struct Step {
    const char* what;
    std::function<Status()> write;
  };
  const std::vector<Step> steps = {
      {"edit, recalculated",
       [&]() -> Status {
         stale = read_kept();
         ORVEL_TRY(update_project_dates(db, a, 46100, std::nullopt, std::nullopt));
         return done(recalc_project_results(db, a));
       }},
      {"rows written elsewhere, forgotten there",
       [&]() -> Status {
         ORVEL_TRY(
             sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", a));
         return forget_result_figures(db, a);
       }},
      {"another connection's commit",
       [&]() -> Status {
         (void)listed();
         ORVEL_ASSIGN(sql::Connection other, open_database(path));
         ORVEL_TRY(update_project_dates(other, b, 46200, std::nullopt, std::nullopt));
         return done(recalc_project_results(other, b));
       }},
      {"stale kept file put back",
       [&]() -> Status {
         write_kept(stale);
         return ok();
       }},
      {"kept file cut short",
       [&]() -> Status {
         write_kept(read_kept().substr(0, read_kept().size() / 2));
         return ok();
       }},
      {"kept file with one byte changed",
       [&]() -> Status {
         std::string bytes = read_kept();
         if (bytes.size() > 40) bytes[40] = static_cast<char>(bytes[40] ^ 1);
         write_kept(bytes);
         return ok();
       }},
      {"kept file of garbage",
       [&]() -> Status {
         write_kept(std::string(1000, '\x7f'));
         return ok();
       }},
      {"kept file missing",
       [&]() -> Status {
         std::filesystem::remove(kept());
         return ok();
       }},
      {"backup restored over the connection",
       [&]() -> Status {
         ORVEL_ASSIGN(sql::Connection backup, open_database(dir + "/backup.db"));
         sqlite3_backup* bk = sqlite3_backup_init(backup.raw(), "main", db.raw(), "main");
         if (!bk || sqlite3_backup_step(bk, -1) != SQLITE_DONE) return fail("backup");
         sqlite3_backup_finish(bk);
         (void)listed();
         ORVEL_TRY(update_project_dates(db, a, 46300, std::nullopt, std::nullopt));
         ORVEL_TRY(recalc_project_results(db, a));
         (void)listed();
         bk = sqlite3_backup_init(db.raw(), "main", backup.raw(), "main");
         if (!bk || sqlite3_backup_step(bk, -1) != SQLITE_DONE) return fail("restore");
         sqlite3_backup_finish(bk);
         return ok();
       }},
  };
  for (const Step& s : steps) {
    Status done = s.write();
    ASSERT_TRUE(done) << s.what << ": " << done.error();
    EXPECT_EQ(listed(), counted()) << s.what;
    reopen();
    EXPECT_EQ(listed(), counted()) << s.what << ", after a start";
    reopen(false);
    EXPECT_EQ(listed(), counted()) << s.what << ", after a second start";
  }
}

// A start that finds many figures missing says so, and a count on another
// connection (as the program runs on a reader meanwhile) is what the first
// list shows while the database keeps the mark it was counted under.
TEST_F(KeptFiguresTest, ACountAheadOnAnotherConnectionIsTakenWhileItsMarkHolds) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(calculated("P-" + std::to_string(i)));
  add_project("N-1");  // never calculated: no rows, figures all the same
  ASSERT_EQ(listed(), counted());
  const std::int64_t behind = ids[3], changed = ids[7];

  struct Start {
    const char* what;
    std::function<void()> before;
    bool many_missing;
  };
  const Start starts[] = {
      {"with the kept file", [] {}, false},
      // As after a kill: rows written after the file was, and no close.
      {"one project changed since",
       [&] {
         ASSERT_TRUE(update_project_dates(db, changed, 46100, std::nullopt, std::nullopt));
         ASSERT_TRUE(recalc_project_results(db, changed));
       },
       true},
      {"without it", [&] { std::filesystem::remove(kept()); }, true},
  };
  for (const Start& s : starts) {
    s.before();
    EXPECT_EQ(start(), s.many_missing) << s.what;
  }

  // The count ahead, then rows changed behind the program's back (the mark
  // kept): the count's figures show.
  auto count_ahead = [&] {
    auto reader = sql::Connection::open_with_flags(path, SQLITE_OPEN_READONLY, 5000);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_TRUE(fill_result_figures(*reader));
  };
  count_ahead();
  ASSERT_FALSE(read_kept().empty());
  const Figures ahead = counted();
  ASSERT_TRUE(
      sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", behind));
  Figures expected = counted();
  ASSERT_NE(expected.at(behind), ahead.at(behind));
  expected[behind] = ahead.at(behind);
  ASSERT_TRUE(take_kept_result_figures(db));
  EXPECT_EQ(listed(), expected);

  // A count whose mark no longer holds (a project recalculated after it) is
  // not taken: the recalculated project shows its new figures, the others
  // are counted from the rows.
  std::filesystem::remove(kept());
  start();
  count_ahead();
  ASSERT_TRUE(update_project_dates(db, changed, 46200, std::nullopt, std::nullopt));
  ASSERT_TRUE(recalc_project_results(db, changed));
  ASSERT_TRUE(take_kept_result_figures(db));
  EXPECT_EQ(listed(), counted());
}

// What the program keeps as it closes is what the next start lists without
// counting, however soon after the last change it closes: the figures of
// projects changed since the file was written (here all of them, as a
// calendar edit changes them), and what only the file held (a count on
// another connection never taken in). A change after the file was written,
// in the same second as the one it holds, is never taken for it.
TEST_F(KeptFiguresTest, ClosingKeepsTheFiguresForTheNextStart) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(calculated("P-" + std::to_string(i)));
  ASSERT_EQ(listed(), counted());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(update_project_dates(db, ids[i], 46100 + static_cast<std::int64_t>(i), std::nullopt,
                                     std::nullopt));
    ASSERT_TRUE(recalc_project_results(db, ids[i]));
  }
  ASSERT_EQ(listed(), counted());
  const std::string stale = read_kept();

  // Closed at once after the changes.
  ASSERT_TRUE(keep_result_figures(db));
  ASSERT_NE(read_kept(), stale);
  const Figures kept_figures = counted();
  const std::int64_t behind = ids[5];
  ASSERT_TRUE(
      sql::execute(db, "DELETE FROM prj_results WHERE project_id=? AND critical=1", behind));
  EXPECT_FALSE(start()) << "every figure is kept";
  EXPECT_EQ(listed(), kept_figures) << "listed as kept, not counted again";

  write_kept(stale);
  EXPECT_TRUE(start()) << "the file before the close lacks them all";

  // Closed at once after one change, then changed again in the same second
  // and ended without closing (a kill): the file is not taken for the
  // second change.
  ASSERT_TRUE(listed() == counted());
  for (const std::int64_t day : {46300, 46400}) {
    ASSERT_TRUE(update_project_dates(db, ids[1], day, std::nullopt, std::nullopt));
    ASSERT_TRUE(recalc_project_results(db, ids[1]));
    if (day == 46300) {
      ASSERT_TRUE(keep_result_figures(db));
    }
  }
  EXPECT_TRUE(start()) << "the kept file's mark no longer holds";
  EXPECT_EQ(listed(), counted());

  // A count on a reader writes the file; the writer's table holds one
  // project's figures only, and what it keeps still holds all of them.
  std::filesystem::remove(kept());
  EXPECT_TRUE(start());
  ASSERT_TRUE(recalc_project_results(db, ids[0]));
  {
    auto reader = sql::Connection::open_with_flags(path, SQLITE_OPEN_READONLY, 5000);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_TRUE(fill_result_figures(*reader));
  }
  ASSERT_TRUE(keep_result_figures(db));
  EXPECT_FALSE(start());
  EXPECT_EQ(listed(), counted());

  // A database written by an older version (no mark yet) is given one as
  // the program closes.
  ASSERT_TRUE(sql::execute(db, "DELETE FROM settings WHERE key='result_figures_mark'"));
  EXPECT_TRUE(start());
  EXPECT_EQ(listed(), counted());
  ASSERT_TRUE(keep_result_figures(db));
  EXPECT_FALSE(start());
  EXPECT_EQ(listed(), counted());
}

}  // namespace
}  // namespace orvel::testing_support
