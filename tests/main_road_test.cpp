// The planner's main road through the headless program: the first
// administrator, sign-in, a new project, a changed duration, undo and redo
// with the schedules checked, and a viewer's edit refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::err_of;
using testing::ok_of;
using testing::prepare_database;
using testing::run_program;

// Activity id -> duration and finish of a project_schedule reply.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows_of(const json::Value* schedule) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
  // A null schedule, or one without rows, gives an empty map. Two such maps would compare equal,
  // so the test looks for activity A before it compares schedules.
  if (!schedule || !schedule->find("rows")) return out;
  for (const json::Value& row : schedule->find("rows")->as_array()) {
    // Keying by id makes comparisons independent of row order; a repeated id keeps its last row.
    // Each row must hold act_id, dur and finish, as the find results are dereferenced directly.
    // The casts drop fractions, so 9.0 is stored as 9.
    out[row.find("act_id")->as_string()] = {
        static_cast<std::int64_t>(row.find("dur")->to_double()),
        static_cast<std::int64_t>(row.find("finish")->to_double())};
  }
  return out;
}

TEST(MainRoad, FirstAdminSignInProjectDurationUndoRedoAndViewerRefused) {
  const fs::path root = platform::fresh_test_dir("road");
  prepare_database(root);
  // Every command is written before any reply is seen, so the project's id is assumed to be 1 here
  // and confirmed from the create reply below.
  const std::string p = R"("projectId":1)";
  // The order matters: each command acts on what the earlier ones left, including who is signed
  // in. The four schedules s0 to s3 bracket the edit, its undo and its redo; s4 is read after the
  // viewer's attempt. Replies are looked up by id.
  auto replies = run_program(
      root,
      {
          R"({"id":"status","cmd":"setup_status"})",
          R"({"id":"admin","cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})",
          R"({"id":"out","cmd":"logout"})",
          R"({"id":"bad","cmd":"login","args":{"username":"admin","password":"wrong-pass"}})",
          R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
          R"({"id":"create","cmd":"create_project","args":{"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})",
          R"({"id":"s0","cmd":"project_schedule","args":{)" + p + "}}",
          R"({"id":"dur","cmd":"set_duration","args":{)" + p + R"(,"actId":"A","dur":9}})",
          R"({"id":"s1","cmd":"project_schedule","args":{)" + p + "}}",
          R"({"id":"undo","cmd":"undo_redo","args":{)" + p + R"(,"redo":false}})",
          R"({"id":"s2","cmd":"project_schedule","args":{)" + p + "}}",
          R"({"id":"redo","cmd":"undo_redo","args":{)" + p + R"(,"redo":true}})",
          R"({"id":"s3","cmd":"project_schedule","args":{)" + p + "}}",
          R"({"id":"viewer","cmd":"add_user","args":{"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"}})",
          R"({"id":"vin","cmd":"login","args":{"username":"viewer","password":"password-1"}})",
          R"({"id":"vdur","cmd":"set_duration","args":{)" + p + R"(,"actId":"A","dur":2}})",
          R"({"id":"s4","cmd":"project_schedule","args":{)" + p + "}}",
      });
  // This must come before the assertions, which would otherwise fail on a build without these
  // commands instead of skipping.
  if (err_of(replies, "status").starts_with("Command setup_status not found")) {
    GTEST_SKIP() << "the command table of this build has no sign-in commands yet";
  }
  const json::Value* status = ok_of(replies, "status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->find("needs_admin")->as_bool());
  ASSERT_TRUE(ok_of(replies, "admin"));
  EXPECT_FALSE(err_of(replies, "bad").empty());
  ASSERT_TRUE(ok_of(replies, "in"));
  const json::Value* calc = ok_of(replies, "create");
  ASSERT_TRUE(calc);
  EXPECT_EQ(calc->find("project_id")->to_double(), 1.0);

  auto before = rows_of(ok_of(replies, "s0"));
  auto changed = rows_of(ok_of(replies, "s1"));
  auto undone = rows_of(ok_of(replies, "s2"));
  auto redone = rows_of(ok_of(replies, "s3"));
  ASSERT_TRUE(before.contains("A"));
  // In each pair, first is the duration and second the finish. Indexing adds {0, 0} for an absent
  // id, so a missing A would read 0 and fail against 9.
  EXPECT_EQ(changed["A"].first, 9);
  EXPECT_NE(changed["F"].second, before["F"].second);  // the finish moved with the change
  // Whole maps are compared, so undo must restore the duration and finish of every activity, not
  // just A.
  EXPECT_EQ(undone, before);
  EXPECT_EQ(redone, changed);
  // The messages name the step concerned: the duration of A undone, then redone.
  EXPECT_EQ(ok_of(replies, "undo")->find("message")->as_string(), "↶ تم التراجع عن: مدة A");
  EXPECT_EQ(ok_of(replies, "redo")->find("message")->as_string(), "↷ أُعيد: مدة A");

  ASSERT_TRUE(ok_of(replies, "viewer"));
  ASSERT_TRUE(ok_of(replies, "vin"));
  EXPECT_EQ(err_of(replies, "vdur"), "هذه الصلاحية غير متاحة لحسابك");
  // The viewer asked for a duration of 2; equality with the redone schedule shows that A still has
  // 9.
  EXPECT_EQ(rows_of(ok_of(replies, "s4")), changed);  // viewers read but do not change
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
