// A scratch project for the store's tests: the seeded database of
// projects_testing.h with a project built from scratch and quick ways to
// give it WBS nodes, activities and links.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/projects_testing.h"
#include "store/relations.h"
#include "store/scratch.h"
#include "store/wbs.h"

namespace orvel::testing_support {

// Base fixture whose project member is a fresh scratch project, S-1. The helpers node, activity,
// link and records_naming work on that project; for another one, call new_scratch and then the
// store functions directly.
class ScratchDb : public SeededDb {
 protected:
  // The base SetUp must run first: new_scratch needs the seeded template and calendar.
  void SetUp() override {
    SeededDb::SetUp();
    project = new_scratch("S-1");
  }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure it
  // returns 0, so later calls in the test may fail too.
  std::int64_t new_scratch(const std::string& code, std::int64_t start = 46030) {
    auto defaults = default_template_and_calendar(db);
    EXPECT_TRUE(defaults) << defaults.error();
    NewScratchInput in;
    in.code = code;
    in.name = "مشروع " + code;
    in.start = start;
    auto id = insert_scratch_project(db, in, defaults ? defaults->calendar_id : 0);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // A null parent makes a top-level node. It returns the node's id, or 0 after a recorded failure.
  std::int64_t node(std::optional<std::int64_t> parent, const std::string& name,
                    std::optional<std::string> code = std::nullopt) {
    auto id = insert_wbs_node(db, project, parent, name, code);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // Only builds the record and stores nothing. The id goes in as given, so tests can pass spaces
  // or bad characters.
  static ScratchActivityInput input(const std::string& id, std::int64_t node, std::int64_t dur,
                                    const std::string& type = "task") {
    ScratchActivityInput in;
    in.act_id = id;
    in.name = "نشاط " + id;
    in.wbs_node = node;
    in.dur = dur;
    in.act_type = type;
    return in;
  }

  // A failed ASSERT ends this helper but not the test that called it, which runs on without the
  // activity.
  void activity(const std::string& id, std::int64_t node, std::int64_t dur,
                const std::string& type = "task") {
    auto r = add_scratch_activity(db, project, input(id, node, dur, type));
    ASSERT_TRUE(r) << r.error();
  }

  void link(const std::string& pred, const std::string& succ, const std::string& kind = "FS",
            std::int64_t lag = 0) {
    auto r = upsert_relation(db, project, pred, succ, kind, lag);
    ASSERT_TRUE(r) << r.error();
  }

  // A progress row, a display code and a payment milestone (number SEQ)
  // that name the activity.
  void records_naming(const std::string& act, int seq = 1) {
    // Written straight into the tables, so the activity's existence is not checked by any store
    // function.
    ASSERT_TRUE(sql::execute(db, "INSERT INTO prj_progress(project_id,act_id,pct) VALUES (?,?,50)",
                             project, act));
    ASSERT_TRUE(sql::execute(db, "INSERT INTO prj_act_codes(project_id,act_id,code) VALUES (?,?,?)",
                             project, act, "K-" + act));
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO prj_payments(project_id,seq,party_seq,name,pct,"
                             "trigger_act) VALUES (?,?,1,'دفعة',10,?)",
                             project, seq, act));
  }

  // Stays 0 until SetUp has created S-1.
  std::int64_t project = 0;
};

}  // namespace orvel::testing_support
