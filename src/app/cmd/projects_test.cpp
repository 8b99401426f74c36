/*
 * Checks the project commands on a test database: a failed creation or copy leaves nothing, a copy
 * belongs to the user who made it, a calendar change is a single undo step, and remote calls reach
 * the same functions. Direct SQL plants states that the commands would not produce and reads back
 * the rows they wrote.
 */
#include "app/cmd/projects.h"

#include "app/cmd/commands_testing.h"
#include "app/cmd/undo.h"
#include "app/dispatch/router.h"
#include "app/edit/undo_history.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

using testing_edits::rows;

class ProjectCommands : public CommandsTest {
 protected:
  // A query's rows under the database lock (see testing_edits::rows).
  std::string query(const std::string& sql) {
    // The lock lasts only for this call, so a test can alternate between queries and commands that
    // lock the database themselves.
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? rows(**db, sql) : std::string();
  }
  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    // A failed ASSERT leaves only this helper, not the test that called it, but the test is still
    // marked as failed.
    ASSERT_TRUE(db) << db.error();
    testing_edits::must((*db)->exec(sql));
  }
  UndoState history(std::int64_t project) {
    auto s = undo_state(*state_, project);
    EXPECT_TRUE(s) << s.error();
    // An unreadable history has already failed the test above; the empty state lets it run on
    // without touching a missing value.
    return s.value_or(UndoState{});
  }
};

// A creation that fails leaves no project behind: the list is as before and
// the code can be used at once.
TEST_F(ProjectCommands, FailedCreationLeavesNothing) {
  new_project("V-1");
  // The cases differ only in their dates and share the code V-2, so the creation at the end can
  // succeed only if none of the refused ones kept that code.
  auto input = [](std::optional<std::int64_t> start, std::optional<std::int64_t> target,
                  std::optional<std::int64_t> footing) {
    NewProjectInput in;
    in.code = "V-2";
    in.name = "فيلا";
    in.model_idx = 13;
    in.start = start;
    in.target = target;
    in.footing = footing;
    return in;
  };
  struct Case {
    NewProjectInput in;
    std::string error;
  };
  const Case cases[] = {
      {input(3000000, {}, {}), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {input(-1000000, {}, {}), "التاريخ خارج النطاق المدعوم: -0838-02-02"},
      {input(20000, 3000000, {}), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {input({}, {}, 3000000), "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      // Inside the range, but the schedule from it is not.
      {input(2958465, {}, {}), "الجدول يتجاوز النطاق المدعوم للتواريخ"},
      {input(20000, 19999, {}), "النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"},
      {input(20000, 20000, {}), "النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"},
      {input(20000, {}, 19999), "تاريخ بداية القواعد لا يمكن أن يكون قبل تاريخ بداية المشروع"},
  };
  auto listed = list_projects(*state_);
  ASSERT_TRUE(listed) << listed.error();
  // Kept as text, so that a change in any listed field shows and not just a change in the number
  // of projects.
  const std::string list = json::to_text(*listed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string before = dump();
    EXPECT_EQ(error_of(create_project(*state_, c.in)), c.error);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(json::to_text(*list_projects(*state_)), list);
  }
  // The nearest accepted dates: a target one day after the start and a footing on the start day,
  // next to the refused 20000 and 19999.
  auto made = create_project(*state_, input(20000, 20001, 20000));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(query("SELECT code FROM projects WHERE id=" + std::to_string(made->project_id)), "V-2");
}

// A copy whose first schedule fails is not made: a link stored before the
// frame refused such links puts the source beyond the supported dates.
TEST_F(ProjectCommands, FailedCopyLeavesNothing) {
  const std::int64_t p = new_project("V-1");
  // Written directly into the links: a lag this long pushes the schedule past the supported dates,
  // and the copy takes the lag over from its source.
  exec("UPDATE prj_relations SET lag=3000000 WHERE project_id=" + std::to_string(p));
  const std::string before = dump();
  EXPECT_EQ(duplicate_project(*state_, p, "V-2", "نسخة").error(),
            "الجدول يتجاوز النطاق المدعوم للتواريخ");
  EXPECT_EQ(dump(), before);
  // With the lag gone the same code works, which shows that the failed copy did not keep V-2 in
  // use.
  exec("UPDATE prj_relations SET lag=0 WHERE project_id=" + std::to_string(p));
  EXPECT_TRUE(duplicate_project(*state_, p, "V-2", "نسخة"));
}

TEST_F(ProjectCommands, DuplicateIsTheActingUsersRecalculatedCopyWithoutHistory) {
  const std::int64_t p = new_project("V-1");
  // A second user signs in, so the creator checked below must come from whoever copies and not
  // from the source project.
  const User engineer = sign_in_new("eng", "engineer");
  auto copy = duplicate_project(*state_, p, " V-2 ", " نسخة ");
  ASSERT_TRUE(copy) << copy.error();
  const std::string c = std::to_string(copy->project_id);
  EXPECT_NE(copy->project_id, p);
  // Recalculated only to have figures to compare with; the last check of the test shows that this
  // adds no undo step to the source.
  auto source = calculate_project(*state_, p);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(copy->finish, source->finish);
  EXPECT_EQ(copy->activities, source->activities);

  EXPECT_EQ(query("SELECT code,name,created_by FROM projects WHERE id=" + c),
            "V-2|نسخة|" + std::to_string(engineer.id));
  // The copy has one stored result for each of its activities.
  EXPECT_EQ(query("SELECT count(*) FROM prj_results WHERE project_id=" + c),
            std::to_string(copy->activities));
  // The store's own audit row only, and nothing to undo on either project.
  EXPECT_EQ(query("SELECT action,ifnull(user_id,'-') FROM audit_log WHERE entity='project' AND "
                  "entity_id='" +
                  c + "'"),
            "duplicate|-");
  // Neither project gains a step: a copy is removed by deleting it, not by undo.
  EXPECT_FALSE(history(copy->project_id).undo);
  EXPECT_FALSE(history(p).undo);
}

TEST_F(ProjectCommands, DuplicateRefusals) {
  const std::int64_t p = new_project("V-1");
  new_project("V-2");
  EXPECT_EQ(duplicate_project(*state_, p, "V-2", "نسخة").error(), "رقم المشروع V-2 مستخدم من قبل");
  EXPECT_EQ(duplicate_project(*state_, p, "V-3", " ").error(), "أدخل رقم المشروع الجديد واسمه");
  ASSERT_TRUE(delete_project(*state_, p));
  // A deleted source is answered as if it did not exist, although its row is still there.
  EXPECT_EQ(duplicate_project(*state_, p, "V-3", "نسخة").error(), "المشروع غير موجود");
  sign_in_new("viewer", "viewer");
  // Project 2 is V-2 and still exists, so the refusal can only come from the viewer's role.
  EXPECT_EQ(duplicate_project(*state_, 2, "V-3", "نسخة").error(), "هذه الصلاحية غير متاحة لحسابك");
  // The deleted project is counted as well, so two rows mean that no refused copy was stored.
  EXPECT_EQ(query("SELECT count(*) FROM projects"), "2");
}

TEST_F(ProjectCommands, CalendarChangeIsOneUndoStepWithItsAuditRow) {
  const std::int64_t p = new_project("V-1");
  // A calendar with two days off each week, enough to move the finish later.
  exec("INSERT INTO calendars(id,name,weekend) VALUES (2,'جمعة وسبت','0000011')");
  auto before = calculate_project(*state_, p);
  ASSERT_TRUE(before) << before.error();

  auto moved = set_project_calendar(*state_, p, 2);
  ASSERT_TRUE(moved) << moved.error();
  // The whole answer is compared as text, which fixes the names and the order of its fields too.
  EXPECT_EQ(json::to_text(*moved),
            "{\"project_id\":" + std::to_string(p) +
                ",\"code\":\"V-1\",\"old_finish\":" + std::to_string(before->finish) +
                ",\"new_finish\":" + std::to_string(moved->new_finish) + "}");
  EXPECT_GT(moved->new_finish, before->finish);
  EXPECT_EQ(history(p).undo, "تقويم المشروع");
  // The row carries the acting user, and its details are the new calendar's id alone.
  EXPECT_EQ(query("SELECT user_id,entity,entity_id,details FROM audit_log "
                  "WHERE action='project_calendar'"),
            std::to_string(admin_.id) + "|project|" + std::to_string(p) + "|2");

  auto undone = undo_redo(*state_, p, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->calc.finish, before->finish);
  // Undo puts back the calendar itself and not only the dates computed from it.
  EXPECT_EQ(query("SELECT calendar_id FROM projects WHERE id=" + std::to_string(p)), "1");
  EXPECT_FALSE(history(p).undo);  // exactly one step
}

TEST_F(ProjectCommands, RefusedCalendarChangeLeavesNoStepAndNoAuditRow) {
  const std::int64_t p = new_project("V-1");
  // First a missing calendar on a real project, then a real calendar on a missing project; the
  // checks below cover both.
  EXPECT_EQ(set_project_calendar(*state_, p, 99).error(), "التقويم غير موجود");
  EXPECT_EQ(set_project_calendar(*state_, 99, 1).error(), "المشروع غير موجود");
  EXPECT_FALSE(history(p).undo);
  EXPECT_EQ(query("SELECT count(*) FROM audit_log WHERE action='project_calendar'"), "0");
  sign_in_new("viewer", "viewer");
  EXPECT_EQ(set_project_calendar(*state_, p, 1).error(), "هذه الصلاحية غير متاحة لحسابك");
}

TEST_F(ProjectCommands, BothCommandsAreServedToOfficeComputersByTheirKeys) {
  const std::int64_t p = new_project("V-1");
  const std::string id = std::to_string(p);
  // Sends a command the way another computer would, with its arguments as JSON, and answers either
  // the JSON result or "err:" and the message.
  auto remote = [&](std::string_view name, const std::string& args) {
    auto value = json::parse(args);
    EXPECT_TRUE(value) << value.error();
    CommandResult r = route_remote_command({nullptr, state_.get()}, name, *value);
    return r ? json::write(*r) : "err:" + r.error();
  };
  const std::string copied =
      remote("duplicate_project", R"({"projectId":)" + id + R"(,"code":"V-2","name":"نسخة"})");
  EXPECT_TRUE(copied.starts_with(R"({"activities":)")) << copied;
  EXPECT_EQ(query("SELECT name FROM projects WHERE code='V-2'"), "نسخة");

  // The project is on calendar 1 already, so the old and the new finish must both equal this
  // stored one.
  const std::string finish = query("SELECT max(finish) FROM prj_results WHERE project_id=" + id);
  // The remote answer lists its fields alphabetically, unlike the text compared in the calendar
  // test above.
  EXPECT_EQ(remote("set_project_calendar", R"({"projectId":)" + id + R"(,"calendarId":1})"),
            R"({"code":"V-1","new_finish":)" + finish + R"(,"old_finish":)" + finish +
                R"(,"project_id":)" + id + "}");
  // Choosing the calendar the project already has is still recorded as a step.
  EXPECT_EQ(history(p).undo, "تقويم المشروع");
}

}  // namespace
}  // namespace orvel::testing_support
