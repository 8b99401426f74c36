#include "store/result_figures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <tuple>

#include "store/calendar_assign.h"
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

}  // namespace
}  // namespace orvel::testing_support
