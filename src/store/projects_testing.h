// Databases for the project store's tests: a small synthetic company
// template on an 18-model catalogue and one calendar, in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/sqlite.h"
#include "store/catalog.h"
#include "store/db_testing.h"
#include "store/projects.h"
#include "store/template_versions.h"

namespace orvel {

// The error text of a result, or the empty text on success.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error();
}

namespace testing_support {

// Models 1-6 without basement, 7-12 half, 13-18 full; floors 1 to 3 in
// turn; every second group of three has a stair house on the roof.
inline Status insert_catalogue(sql::Connection& db) {
  for (int i = 1; i <= 18; ++i) {
    ORVEL_TRY(sql::execute(db,
                           "INSERT INTO models(idx,name,basement,floors,roof,enabled) "
                           "VALUES (?,?,?,?,?,1)",
                           i, "نموذج " + std::to_string(i), (i - 1) / 6, (i - 1) % 3 + 1,
                           ((i - 1) / 3) % 2));
  }
  return ok();
}

// Start milestone, three works in two WBS groups (one only with a basement,
// one scaling with the model), a cancelled step, and the finish milestone.
inline Template small_template() {
  auto act = [](std::string id, std::string wbs, double dur, std::string mask, double phase) {
    Activity a;
    a.id = id;
    a.name = "نشاط " + id;
    a.kind = "Task";
    a.wbs = wbs;
    a.dur_default = dur;
    a.mask = mask;
    a.keep_until_phase = phase;
    return a;
  };
  Template t;
  t.activities = {act("S", "W0", 0, "111111111", 1),  act("A", "W1", 3, "111111111", 13),
                  act("B", "W1", 2, "000111111", 13), act("C", "W2", 5, "111111111", 30),
                  act("X", "W2", 1, "111111111", 30), act("F", "W3", 0, "111111111", 42)};
  t.activities[0].kind = "Mile";
  t.activities[3].scales_with_model = true;
  t.activities[4].cancelled = true;
  t.activities[5].kind = "FinMile";
  auto rel = [](std::string p, std::string s, RelKind k, std::int64_t lag) {
    return Relation{p, s, k, lag, "111111111", RoofCond::Always, false};
  };
  t.relations = {rel("S", "A", RelKind::FS, 0), rel("A", "B", RelKind::FS, 0),
                 rel("A", "C", RelKind::SS, 1), rel("B", "X", RelKind::FS, 0),
                 rel("C", "X", RelKind::FS, 1), rel("X", "F", RelKind::FS, 2)};
  return t;
}

class SeededDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db = orvel::testing::memory_database();
    ASSERT_TRUE(insert_catalogue(db));
    auto tpl = insert_template(db, "القالب", small_template());
    ASSERT_TRUE(tpl) << tpl.error();
    ASSERT_TRUE(sql::execute(db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
  }

  std::int64_t count(const std::string& query) {
    auto n = sql::query_i64(db, query);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
  }

  // A project of the template on the default calendar, model 13 (full
  // basement), starting early in January 2026 unless START says otherwise.
  std::int64_t add_project(const std::string& code, std::optional<std::int64_t> start = 46030) {
    auto defaults = default_template_and_calendar(db);
    EXPECT_TRUE(defaults) << defaults.error();
    NewProjectRecord r;
    r.code = code;
    r.name = "مشروع " + code;
    r.model_idx = 13;
    r.start_date = start;
    r.calendar_id = defaults ? defaults->calendar_id : 0;
    r.template_id = defaults ? defaults->template_id : 0;
    auto id = insert_project_from_template(db, r);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  sql::Connection db;
};

}  // namespace testing_support
}  // namespace orvel
