/*
 * Tests seeding against in-memory databases, reading the rows back with SQL and with the catalog
 * and settings functions. A small hand-made seed, full of repeats and gaps, checks the exact rows
 * written and the rollback after a failure. Short invalid texts show when the seed document is
 * parsed and when it is skipped. The last test loads the built-in document, compares it with the
 * stored rows, and then repeats the start with and without templates present.
 */
#include "store/db_seed.h"

#include <gtest/gtest.h>

#include "store/catalog.h"
#include "store/db_testing.h"
#include "store/seed.h"
#include "store/settings.h"

namespace orvel {
namespace {

Connection fresh() { return testing::memory_database(); }

// An SQL table name cannot be a bound parameter, so it is joined into the text; callers pass fixed
// names.
std::int64_t count(Connection& db, const std::string& table) {
  return *sql::query_i64(db, "SELECT count(*) FROM " + table);
}

// Every row of a query, its columns joined by ",", NULL written as NULL.
std::vector<std::string> strings_of(Connection& db, const char* q) {
  std::vector<std::string> out;
  auto st = sql::query(db, q);
  EXPECT_TRUE(st) << st.error();
  (void)sql::each_row(*st, [&](const sql::Statement& r) -> Status {
    std::string row;
    // Only text and integers are rendered. A real or blob value would also show as NULL, so
    // queries should select neither. An empty text leaves nothing between its commas, as in
    // "21,,XTRA".
    for (int i = 0; i < r.column_count(); ++i) {
      sql::Value v = r.value(i);
      if (auto* s = std::get_if<std::string>(&v))
        row += *s;
      else if (auto* n = std::get_if<std::int64_t>(&v))
        row += std::to_string(*n);
      else
        row += "NULL";
      row += i + 1 < r.column_count() ? "," : "";
    }
    out.push_back(row);
    return ok();
  });
  return out;
}

// The id doubles as the name, so a test chooses only an id and a duration.
Activity act(const char* id, double dur) {
  Activity a;
  a.id = id;
  a.name = id;
  a.kind = "Task";
  a.dur_default = dur;
  a.mask = "111111111";
  a.keep_until_phase = 1;
  return a;
}

// A small stand-in for the seed document's content.
struct SmallSeed {
  Template tpl;
  HolidayRules rules;
  // EID appears twice to show that the first name wins, and UNUSED has no official day, so it must
  // not produce a row.
  TextPairs kinds{{"NAT", "national"}, {"UNUSED", "nobody"}, {"EID", "first"}, {"EID", "second"}};
  // weekend_code is repeated to show that the last value wins, the opposite of the kind names.
  TextPairs settings{{"weekend_code", "F"}, {"p6_calendar_name", "Cal"}, {"weekend_code", "FS"}};
  SmallSeed() {
    tpl.activities = {act("A1", 0), act("A2", 3)};
    tpl.relations = {Relation{.pred = "A1", .succ = "A2", .mask = "111111111"}};
    // Listed with index 2 before index 1, so a read in index order differs from the list order.
    tpl.models = {VillaModel{2, "two", BasementKind::Full, 3, RoofKind::Half, false},
                  VillaModel{1, "one", BasementKind::None, 2, RoofKind::None, true}};
    // The second 10 must be dropped on insert.
    rules.fixed = {10, 5, 10};
    rules.emergency = {7};
    // Covers an unsorted list, an exact repeat (20), an empty name (21) and a key without a
    // display name (XTRA).
    rules.official = {{30, "z", "NAT"}, {20, "y", "EID"}, {21, "", "XTRA"}, {20, "y", "EID"}};
    rules.enabled_keys = {"EID", "UNUSED"};
    rules.ramadan = {{100, 30}, {500, 29}};
    rules.ramadan_mode = ReductionMode::Half;
    // Set to a value other than the expected 0, so the test can tell that seeding leaves it out.
    rules.summer_mode = ReductionMode::Quarter;
  }
  // The result points into this object, so the SmallSeed must outlive it. Changes made to the
  // members before the call, such as an extra Ramadan period, are seen by seeding.
  SeedContent content() const {
    return SeedContent{"Template", &tpl, "Calendar", &rules, &kinds, &settings};
  }
};

TEST(Seeding, WritesEveryPart) {
  Connection db = fresh();
  SmallSeed seed;
  auto ids = seed_content(db, seed.content());
  ASSERT_TRUE(ids) << ids.error();
  auto models = load_models(db);
  ASSERT_EQ(models->size(), 2u);
  // Element 1 is the model with index 2, although it was listed first: load_models returns them in
  // index order.
  EXPECT_EQ((*models)[1].basement, BasementKind::Full);
  EXPECT_EQ((*models)[1].roof, RoofKind::Half);
  EXPECT_FALSE((*models)[1].enabled);

  auto tpl = sql::query_row(db, "SELECT name, version, status FROM templates WHERE id=?",
                            ids->template_id);
  EXPECT_EQ(*tpl->text(0), "Template");
  EXPECT_EQ(*tpl->i64(1), 1);
  EXPECT_EQ(*tpl->text(2), "published");
  EXPECT_EQ(count(db, "tpl_activities"), 2);
  EXPECT_EQ(count(db, "tpl_relations"), 1);

  auto cal = sql::query_row(
      db, "SELECT name, weekend, ramadan_mode, summer_mode, p6_name FROM calendars WHERE id=?",
      ids->calendar_id);
  EXPECT_EQ(*cal->text(0), "Calendar");
  // Comes from the column's default. The weekend_code setting is "FS" here and has no effect on
  // the calendar row.
  EXPECT_EQ(*cal->text(1), "0000010");
  EXPECT_EQ(*cal->i64(2), 2);
  EXPECT_EQ(*cal->i64(3), 0);  // the rules' summer mode is not stored
  // The p6_calendar_name setting is likewise not copied into the calendar, so this column stays
  // NULL.
  EXPECT_EQ(cal->column_type(4), sql::Type::Null);

  // Ordering by id shows the insertion order: fixed days as listed, without the second 10, then
  // the emergency days.
  EXPECT_EQ(strings_of(db, "SELECT date, kind FROM holidays ORDER BY id"),
            (std::vector<std::string>{"10,official", "5,official", "7,emergency"}));
  // Sorted keys, without repeats; first name pair wins; no row for unused pairs.
  EXPECT_EQ(strings_of(db, "SELECT key, name, enabled FROM holiday_kinds ORDER BY rowid"),
            (std::vector<std::string>{"EID,first,1", "NAT,national,0", "XTRA,NULL,0"}));
  // Four official days went in and three rows remain, because the repeated day 20 was ignored.
  EXPECT_EQ(strings_of(db, "SELECT date, name, key FROM official_holidays ORDER BY date"),
            (std::vector<std::string>{"20,y,EID", "21,,XTRA", "30,z,NAT"}));
  EXPECT_EQ(strings_of(db, "SELECT start, days FROM ramadan_periods ORDER BY start"),
            (std::vector<std::string>{"100,30", "500,29"}));
  EXPECT_EQ(strings_of(db, "SELECT key, value FROM settings ORDER BY key"),
            (std::vector<std::string>{"p6_calendar_name,Cal", "weekend_code,FS"}));
  EXPECT_EQ(strings_of(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
}

TEST(Seeding, FailureLeavesTheDatabaseEmpty) {
  Connection db = fresh();
  SmallSeed seed;
  // Ramadan periods are the last inserts of seed_calendar, so models, template, calendar and
  // holidays have already been written when this one fails. That makes the zero counts below proof
  // of a rollback. Settings come later and would be empty in any case.
  seed.rules.ramadan.push_back({100, 28});  // a repeated Ramadan start
  auto ids = seed_content(db, seed.content());
  ASSERT_FALSE(ids);
  // The text is SQLite's own constraint message, passed up through seed_calendar and seed_content
  // without a prefix.
  EXPECT_EQ(ids.error(),
            "UNIQUE constraint failed: ramadan_periods.calendar_id, ramadan_periods.start");
  // A transaction left open would put the retry below inside it.
  EXPECT_FALSE(db.in_transaction());
  for (const char* t : {"models", "templates", "tpl_activities", "calendars", "holidays",
                        "holiday_kinds", "settings"})
    EXPECT_EQ(count(db, t), 0) << t;
  // The next try starts from scratch and succeeds.
  seed.rules.ramadan.pop_back();
  EXPECT_TRUE(seed_content(db, seed.content()));
  EXPECT_EQ(count(db, "calendars"), 1);
}

TEST(Seeding, OnlyAnEmptyDatabaseIsSeeded) {
  Connection db = fresh();
  // One template row is enough to make the database count as seeded; no models or calendar are
  // needed.
  ASSERT_TRUE(db.exec("INSERT INTO templates(name) VALUES ('t')"));
  auto r = seed_database(db, "not even json");  // never read
  ASSERT_TRUE(r) << r.error();
  // The outer result is a success, and the optional inside it is empty, which means nothing was
  // seeded.
  EXPECT_FALSE(*r);
}

TEST(Seeding, UnreadableSeedText) {
  Connection db = fresh();
  // An unclosed bracket is not valid JSON. The new database has neither templates nor the XER
  // setting, so both functions get past their checks and parse the text.
  auto r = seed_database(db, "[");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("bundle: ", 0), 0u) << r.error();
  auto x = ensure_xer_template(db, "[");
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().rfind("bundle: ", 0), 0u) << x.error();
  // Parsing comes before any write, so neither failure leaves a row.
  EXPECT_EQ(count(db, "settings"), 0);
}

TEST(Seeding, ExistingXerTemplateIsKept) {
  Connection db = fresh();
  ASSERT_TRUE(set_setting(db, "xer_template_v1", std::string("mine")));
  // The invalid text would give an error if it were parsed, so success shows that the setting is
  // looked up first.
  ASSERT_TRUE(ensure_xer_template(db, "["));  // never read
  EXPECT_EQ(*get_setting(db, "xer_template_v1"), std::optional<std::string>("mine"));
}

// The built-in document on a new database, then a second start, then a
// database whose templates were all removed.
TEST(Seeding, BuiltInDocument) {
  Connection db = fresh();
  auto ids = seed_database(db, seed_document());
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_TRUE(*ids);
  ASSERT_TRUE(ensure_xer_template(db, seed_document()));

  // The exact counts here and below belong to the built-in document and must be updated whenever
  // its content changes.
  EXPECT_EQ(count(db, "models"), 18);
  EXPECT_EQ(count(db, "templates"), 1);
  EXPECT_EQ(count(db, "tpl_activities"), 1146);
  EXPECT_EQ(count(db, "tpl_relations"), 1378);
  EXPECT_EQ(count(db, "calendars"), 1);
  EXPECT_EQ(count(db, "ramadan_periods"), 17);
  EXPECT_EQ(count(db, "holiday_kinds"), 9);
  EXPECT_GT(count(db, "official_holidays"), 0);
  // Counts only the document's fixed days, which are stored with kind 'official'. Emergency days
  // share the table, and named official holidays have their own.
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM holidays WHERE kind='official'"), 34);
  auto tpl = sql::query_row(db, "SELECT version, status FROM templates");
  EXPECT_EQ(*tpl->i64(0), 1);
  EXPECT_EQ(*tpl->text(1), "published");
  auto cal = sql::query_row(db, "SELECT name, weekend FROM calendars");
  EXPECT_EQ(*cal->text(0), "الكويت — الجمعة إجازة");
  EXPECT_EQ(*cal->text(1), "0000010");
  for (const char* key : {"p6_calendar_name", "weekend_code", "ramadan_labels", "xer_template_v1"})
    EXPECT_TRUE(*get_setting(db, key)) << key;
  auto def = default_template_and_calendar(db);
  ASSERT_TRUE(def);
  // With one template and one calendar in the database, the defaults must be the two ids that
  // seeding returned.
  EXPECT_EQ(def->template_id, (*ids)->template_id);
  EXPECT_EQ(def->calendar_id, (*ids)->calendar_id);

  // The stored rows read back as the document's template.
  auto bundle = read_bundle(seed_document());
  ASSERT_TRUE(bundle);
  auto models = load_models(db);
  ASSERT_EQ(models->size(), bundle->template_.models.size());
  // Compares by position, which requires the document to list its models in the order load_models
  // returns them.
  for (std::size_t i = 0; i < models->size(); ++i) {
    EXPECT_EQ((*models)[i].name, bundle->template_.models[i].name);
    EXPECT_EQ((*models)[i].basement, bundle->template_.models[i].basement);
    EXPECT_EQ((*models)[i].roof, bundle->template_.models[i].roof);
  }
  // Ordering by seq restores the document's order, which the comparison by position in the
  // callback depends on.
  auto acts = sql::query(
      db, std::string("SELECT ") + kActivityColumns + " FROM tpl_activities ORDER BY seq");
  std::size_t n = 0;
  ASSERT_TRUE(sql::each_row(*acts, [&](const sql::Statement& row) -> Status {
    Activity a;
    ORVEL_READ(a, activity_from_row(row));
    const Activity& want = bundle->template_.activities[n++];
    EXPECT_EQ(a.id, want.id);
    EXPECT_EQ(a.dur_by_basement, want.dur_by_basement) << a.id;
    EXPECT_EQ(a.roof_cond, want.roof_cond) << a.id;
    EXPECT_EQ(a.p6_task_id, want.p6_task_id) << a.id;
    return ok();
  }));
  // Without this check, a query that returned too few rows, or none, would pass the loop
  // unnoticed.
  EXPECT_EQ(n, 1146u);
  EXPECT_EQ(strings_of(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  // SQLite reports a sound database as a single row "ok" and otherwise lists the problems found.
  EXPECT_EQ(strings_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // A second start changes nothing.
  std::string xer = **get_setting(db, "xer_template_v1");
  auto again = seed_database(db, seed_document());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  ASSERT_TRUE(ensure_xer_template(db, seed_document()));
  EXPECT_EQ(**get_setting(db, "xer_template_v1"), xer);
  EXPECT_EQ(count(db, "calendars"), 1);

  // Without any template row the next start seeds again: a second calendar,
  // the models replaced.
  ASSERT_TRUE(db.exec("DELETE FROM templates"));
  // The second calendar has the same name as the first, so this also requires that calendar names
  // need not be unique.
  auto reseeded = seed_database(db, seed_document());
  ASSERT_TRUE(reseeded) << reseeded.error();
  ASSERT_TRUE(*reseeded);
  EXPECT_EQ(count(db, "calendars"), 2);
  EXPECT_EQ(count(db, "models"), 18);
}

}  // namespace
}  // namespace orvel
