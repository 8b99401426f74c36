// An error reply means nothing changed: failed edits, creations, copies and
// calendar switches sent to the headless program leave its database file
// the same, as Debian's sqlite3 dumps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Start, target and footing are pasted in as raw JSON, so each must be a number or the word null,
// without extra quotes. The code goes between quotes unescaped and must need no escaping.
std::string new_project(const std::string& code, const std::string& start,
                        const std::string& target = "null", const std::string& footing = "null") {
  return R"({"input":{"code":")" + code +
         R"(","name":"فيلا","client":null,"model_idx":13,"start":)" + start + R"(,"target":)" +
         target + R"(,"footing":)" + footing +
         R"(,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,)"
         R"("suburb":null,"block":null,"plot_no":null}}})";
}

TEST(FailedChanges, LeaveTheDatabaseFileAsItWas) {
  const fs::path root = platform::fresh_test_dir("failed");
  testing::prepare_database(root);
  const fs::path db = testing::headless_db_path(root);
  testing::HeadlessSession program(root);
  // error_of answers "ok" for a command that succeeded, so success and refusal are checked with
  // the same call.
  ASSERT_EQ(
      program.error_of("create_admin",
                       R"({"username":"admin","displayName":"المدير","password":"secret-pass"})"),
      "ok");
  ASSERT_EQ(program.error_of("create_project", new_project("V-1", "46000")), "ok");
  ASSERT_EQ(program.error_of("create_project", new_project("V-3", "46000")), "ok");
  // What an older build could leave behind: project 2 holds a link it
  // cannot schedule. Calendar 2 cannot be loaded: a holiday's date is text.
  testing::sqlite3_run(db,
                       "UPDATE prj_relations SET lag=3000000 WHERE project_id=2;"
                       "INSERT INTO calendars(id,name) VALUES (2,'تالف');"
                       "INSERT INTO official_holidays(calendar_id,date,name,key) "
                       "VALUES (2,'2026-02-25','العيد الوطني','national');");

  // For cases where the dates given are acceptable but the calculated schedule runs past the
  // supported range; out_of_range below is for a given date that is itself too late.
  const std::string beyond = "الجدول يتجاوز النطاق المدعوم للتواريخ";
  const std::string out_of_range = "التاريخ خارج النطاق المدعوم: 10113-09-19";
  struct Case {
    const char* cmd;
    std::string args;
    std::string error;
  };
  // Each case fails for one reason. Day 2958465 is 9999-12-31 and is accepted as a start, so the
  // refusal comes from the activities after it; day 3000000 is already refused as a date. Footing
  // 45999 is one day before start 46000. The cases on project 2 and calendar 2 fail only because
  // of the rows written by sqlite3 above.
  const Case cases[] = {
      {"set_relation", R"({"projectId":1,"pred":"S","succ":"C","kind":"FS","lag":3000000})",
       beyond},
      {"set_project_dates", R"({"projectId":1,"start":3000000,"target":null,"footing":null})",
       out_of_range},
      {"create_project", new_project("V-2", "3000000"), out_of_range},
      {"create_project", new_project("V-2", "-1000000"),
       "التاريخ خارج النطاق المدعوم: -0838-02-02"},
      {"create_project", new_project("V-2", "2958465"), beyond},
      {"create_project", new_project("V-2", "46000", "45000"),
       "النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"},
      {"create_project", new_project("V-2", "46000", "null", "45999"),
       "تاريخ بداية القواعد لا يمكن أن يكون قبل تاريخ بداية المشروع"},
      {"duplicate_project", R"({"projectId":2,"code":"V-2","name":"نسخة"})", beyond},
      {"set_project_calendar", R"({"projectId":1,"calendarId":2})",
       "Invalid column type Text at index: 0, name: date"},
      {"set_duration", R"({"projectId":2,"actId":"A","dur":4})", beyond},
  };
  // An error reply has no "ok" member and becomes "no answer", which cannot equal the JSON text
  // expected below.
  auto answer = [&](const char* cmd, const std::string& args) {
    json::Value reply = program.call(cmd, args);
    const json::Value* ok = reply.find("ok");
    return ok ? json::write(*ok) : "no answer";
  };
  // Taken after the direct edits and before the first failing command, so it is the state that
  // must survive all the cases.
  const std::string list = answer("list_projects", "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // A fresh dump for every case pins a change on the command that made it, instead of on all
    // those after it.
    const std::string before = testing::sqlite3_dump(db);
    EXPECT_EQ(program.error_of(c.cmd, c.args), c.error);
    EXPECT_EQ(testing::sqlite3_dump(db), before);
  }
  // The dumps cover the file; this asks the running program, which must not show a refused project
  // either.
  EXPECT_EQ(answer("list_projects", "{}"), list);
  // A refused edit must not leave a step to undo, nor a reason for refusing one.
  EXPECT_EQ(answer("undo_state", R"({"projectId":1})"),
            R"({"undo":null,"redo":null,"undo_refusal":null,"redo_refusal":null,)"
            R"("undo_step":null,"redo_step":null})");

  // The refused link left nothing behind: project 1 is edited as before and
  // the code of the refused creations is free.
  EXPECT_EQ(program.error_of("set_duration", R"({"projectId":1,"actId":"A","dur":4})"), "ok");
  EXPECT_EQ(program.error_of("calculate_project", R"({"projectId":1})"), "ok");
  EXPECT_EQ(program.error_of("create_project", new_project("V-2", "46000")), "ok");
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
