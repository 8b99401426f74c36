/*
 * Checks the positional row readers against rows made from literal SQL, and the model and default
 * lookups against an in-memory database. Expected errors are compared as whole texts, including
 * the column index and name, so a reader that moves to another position fails here even if it
 * still refuses the row.
 */
#include "store/catalog.h"

#include <gtest/gtest.h>

#include "store/db.h"
#include "store/db_testing.h"

namespace orvel {
namespace {

Connection fresh() { return testing::memory_database(); }

// A row of any shape from literal SQL, for the readers that go by position.
sql::Statement row_of(Connection& db, const std::string& select) {
  // query_row hands back the statement already standing on its row, so the readers can take
  // columns from it without another step.
  auto st = sql::query_row(db, select);
  EXPECT_TRUE(st) << st.error();
  return std::move(*st);
}

// The arguments are SQL fragments, not values, so texts must bring exactly five expressions for
// columns 2 to 6. Anything else shifts every later column. The last column, manual_dur at index
// 23, lies past the 23 that the reader uses and shows that extra trailing columns do no harm.
std::string activity_select(const std::string& dur_none, const std::string& dur_half,
                            const std::string& texts = "'K','W','D','F','E'",
                            const std::string& roof_only = "2") {
  return "SELECT 'A1' AS act_id, 'name' AS name, " + texts + ", 5 AS dur_default, " + dur_none +
         " AS dur_none, " + dur_half +
         " AS dur_half, 9.5 AS dur_full, NULL, 4, NULL, 3 AS scales, '111111111' AS mask, "
         "2.5 AS keep, " +
         roof_only + ", -1, 0, 77, NULL, 3, 12.5 AS manual_dur";
}

TEST(Catalog, ActivityRows) {
  Connection db = fresh();
  auto a = activity_from_row(row_of(db, activity_select("1", "NULL")));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->id, "A1");
  EXPECT_EQ(a->kind, "K");
  EXPECT_EQ(a->executor, "E");
  EXPECT_EQ(a->dur_default, 5.0);
  ASSERT_TRUE(a->dur_by_basement);
  // The NULL in the middle became 0 because dur_none was present.
  EXPECT_EQ(*a->dur_by_basement, (std::array<double, 3>{1, 0, 9.5}));
  EXPECT_EQ(a->dur_by_roof[0], std::nullopt);
  EXPECT_EQ(a->dur_by_roof[1], 4.0);
  // The flag columns hold 3, 2 and -1 on purpose: a non-zero integer reads as true, not just 1.
  EXPECT_TRUE(a->scales_with_model);
  EXPECT_EQ(a->keep_until_phase, 2.5);
  EXPECT_EQ(a->roof_cond, ActRoofCond::RoofOnly);
  EXPECT_TRUE(a->cancelled);
  EXPECT_FALSE(a->slot);
  EXPECT_EQ(a->p6_task_id, 77);
  EXPECT_EQ(a->p6_wbs_id, std::nullopt);
  EXPECT_EQ(a->wbs_order, 3);

  // No durations by basement while dur_none is NULL, whatever follows.
  auto b = activity_from_row(row_of(db, activity_select("NULL", "7", "NULL,NULL,NULL,NULL,NULL")));
  // Here dur_half is 7 and dur_full 9.5, yet neither brings the array into being.
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->dur_by_basement);
  EXPECT_EQ(b->kind, "");
  EXPECT_EQ(b->wbs, "");

  // Read for scheduling: what it reads is as above, the rest stays empty,
  // even where the columns hold what no full read accepts.
  Activity s;
  // The integer 2 stands in the wbs column, where a text is expected. The read succeeds only
  // because that column is never touched with the last argument false.
  ASSERT_TRUE(
      read_activity(row_of(db, activity_select("1", "NULL", "'K',2,'D','F','E'")), s, false));
  EXPECT_EQ(s.id, "A1");
  EXPECT_EQ(s.mask, a->mask);
  EXPECT_EQ(s.dur_by_basement, a->dur_by_basement);
  EXPECT_EQ(s.dur_by_roof, a->dur_by_roof);
  EXPECT_EQ(s.roof_cond, ActRoofCond::RoofOnly);
  EXPECT_TRUE(s.cancelled);
  // The row does hold 'name' in column 1; an empty result proves that it was skipped.
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.wbs, "");
  EXPECT_EQ(s.executor, "");
  EXPECT_EQ(s.p6_task_id, std::nullopt);
  EXPECT_EQ(s.wbs_order, std::nullopt);

  struct Case {
    std::string select, error;
  };
  // One wrong type for each kind of read: a text where a number belongs, a real where a flag
  // belongs, and NULL for the id. A column without an alias is named by its own expression, hence
  // "name: 1.5". The substr(21) cuts off "SELECT 'A1' AS act_id", which is 21 characters long, so
  // that a NULL id can take its place; changing the start of activity_select means changing that
  // number.
  const Case bad[] = {
      {activity_select("'x'", "1"), "Invalid column type Text at index: 8, name: dur_none"},
      {activity_select("1", "1", "'K','W','D','F','E'", "1.5"),
       "Invalid column type Real at index: 17, name: 1.5"},
      {"SELECT NULL AS act_id" + activity_select("1", "1").substr(21),
       "Invalid column type Null at index: 0, name: act_id"},
  };
  for (const auto& c : bad) {
    auto r = activity_from_row(row_of(db, c.select));
    ASSERT_FALSE(r) << c.select;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Catalog, RelationRows) {
  struct Case {
    const char* kind;
    const char* roof;
    RelKind want_kind;
    RoofCond want_roof;
  };
  // Near misses sit beside the valid texts: "ss", "r", "NR" and " N" must all fall to the
  // defaults, since neither case nor blanks are evened out.
  const Case cases[] = {
      {"FS", "", RelKind::FS, RoofCond::Always},    {"SS", "N", RelKind::SS, RoofCond::NoRoofOnly},
      {"FF", "R", RelKind::FF, RoofCond::RoofOnly}, {"SF", "r", RelKind::SF, RoofCond::Always},
      {"ss", "NR", RelKind::FS, RoofCond::Always},  {"", " N", RelKind::FS, RoofCond::Always},
  };
  Connection db = fresh();
  for (const auto& c : cases) {
    // The literal -3 shows that a negative lag survives, and the closing 2 that disabled takes a
    // non-zero integer as true.
    auto st = sql::query_row(db, "SELECT 'a','b',?,-3,'m',?,2", c.kind, c.roof);
    auto r = relation_from_row(*st);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, c.want_kind) << c.kind;
    EXPECT_EQ(r->roof_cond, c.want_roof) << c.roof;
    EXPECT_EQ(r->lag, -3);
    EXPECT_TRUE(r->disabled);
  }
}

TEST(Catalog, Models) {
  Connection db = fresh();
  EXPECT_TRUE(load_models(db)->empty());
  // Inserted with index 2 first, so the order checked below comes from the query and not from
  // insertion.
  ASSERT_TRUE(
      db.exec("INSERT INTO models VALUES (2,'B',7,2,3,0);"
              "INSERT INTO models VALUES (1,'A',1,1,4,1);"));
  auto models = load_models(db);
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].index, 1u);
  EXPECT_EQ((*models)[0].basement, BasementKind::Half);
  EXPECT_EQ((*models)[0].roof, RoofKind::None);          // 4 reads as None
  EXPECT_EQ((*models)[1].basement, BasementKind::None);  // 7 reads as None
  EXPECT_EQ((*models)[1].roof, RoofKind::Half);
  EXPECT_EQ((*models)[1].floors, 2);
  EXPECT_FALSE((*models)[1].enabled);
  // A single bad row is enough to fail the load, though the two earlier models are still fine.
  ASSERT_TRUE(db.exec("INSERT INTO models VALUES (3,'C',0,1,-1,1)"));
  EXPECT_EQ(load_models(db).error(), "Integer -1 out of range at index 4");
  // 256 is the first value past the range. Roof goes back to 0 so that floors is the only bad
  // column left.
  ASSERT_TRUE(db.exec("UPDATE models SET roof=0, floors=256 WHERE idx=3"));
  EXPECT_EQ(load_models(db).error(), "Integer 256 out of range at index 3");
}

TEST(Catalog, DefaultTemplateAndCalendar) {
  Connection db = fresh();
  auto none = default_template_and_calendar(db);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Invalid column type Null at index: 0, name: max(id)");
  ASSERT_TRUE(
      db.exec("INSERT INTO templates(id,name,status) VALUES (1,'a','archived'),(2,'b','published');"
              "INSERT INTO calendars(id,name) VALUES (3,'c'),(5,'d');"));
  // Template 1 is archived and so passed over; of calendars 3 and 5 the lower id wins.
  auto d = default_template_and_calendar(db);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->template_id, 2);
  EXPECT_EQ(d->calendar_id, 3);
}

}  // namespace
}  // namespace orvel
