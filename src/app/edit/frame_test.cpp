#include "app/edit/frame.h"

#include <functional>
#include <string>

#include "app/cmd/activities.h"
#include "app/cmd/commands_testing.h"
#include "app/cmd/projects.h"
#include "app/cmd/relations.h"
#include "app/cmd/undo.h"
#include "store/audit.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

constexpr const char* kBeyondTheDates = "الجدول يتجاوز النطاق المدعوم للتواريخ";

class EditFrame : public CommandsTest {
 protected:
  std::optional<std::string> last_step(std::int64_t project) {
    auto s = undo_state(*state_, project);
    EXPECT_TRUE(s) << s.error();
    return s ? s->undo : std::nullopt;
  }
};

// Every command on the frame, failing at each of its steps after the
// snapshot: the store's own refusal, the recalculation, the store's
// rescheduling. The database stays the same byte for byte, and the undo
// history keeps the step that was there before.
TEST_F(EditFrame, AFailedEditChangesNothing) {
  const std::int64_t p = new_project("V-1");
  ASSERT_TRUE(set_duration(*state_, p, "A", 4.0));
  // Calendar 2 cannot be loaded: one holiday has a text for its date.
  exec(
      "INSERT INTO calendars(id,name) VALUES (2,'تالف');"
      "INSERT INTO official_holidays(calendar_id,date,name,key) VALUES (2,'2026-02-25','x','y')");
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string error;
  };
  const Case cases[] = {
      {"lag of 3000000 days",
       [&] { return error_of(set_relation(*state_, p, "S", "C", "FS", 3000000)); },
       kBeyondTheDates},
      {"lag of 10000001 days",
       [&] { return error_of(set_relation(*state_, p, "A", "C", "SS", 10000001)); },
       "الفاصل الزمني للعلاقة A → C خارج الحدود المقبولة: 10000001"},
      {"start beyond the dates",
       [&] { return error_of(set_project_dates(*state_, p, 3000000, std::nullopt, std::nullopt)); },
       "التاريخ خارج النطاق المدعوم: 10113-09-19"},
      {"start on the last day",
       [&] { return error_of(set_project_dates(*state_, p, 2958465, std::nullopt, std::nullopt)); },
       kBeyondTheDates},
      {"target before start",
       [&] { return error_of(set_project_dates(*state_, p, 20000, 19000, std::nullopt)); },
       "النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"},
      {"unloadable calendar", [&] { return error_of(set_project_calendar(*state_, p, 2)); },
       "Invalid column type Text at index: 0, name: date"},
      {"blank name",
       [&] { return error_of(set_project_info(*state_, p, " ", std::nullopt, PlotInfo{})); },
       "أدخل اسم المشروع"},
      {"duration of a missing activity",
       [&] { return error_of(set_duration(*state_, p, "NOPE", 3.0)); },
       "النشاط NOPE غير موجود في المشروع"},
      {"cancelled first activity", [&] { return error_of(cancel_activity(*state_, p, "S", true)); },
       "لا يمكن إلغاء أول نشاط أو آخر نشاط في المشروع"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = dump();
    EXPECT_EQ(c.run(), c.error);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(last_step(p), "مدة A");
  }
}

// The link that could not be scheduled is not stored, so the project goes on
// being edited, undone and recalculated as before.
TEST_F(EditFrame, EditsGoOnAfterARefusedLink) {
  const std::int64_t p = new_project("V-1");
  EXPECT_EQ(set_relation(*state_, p, "S", "C", "FS", 3000000).error(), kBeyondTheDates);
  auto edited = set_duration(*state_, p, "A", 9.0);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(query("SELECT manual_dur FROM prj_activities WHERE project_id=" + std::to_string(p) +
                  " AND act_id='A'"),
            "9.000000");
  EXPECT_TRUE(edit_activity(*state_, p, "A", "حفر", std::nullopt, std::nullopt, false));
  ASSERT_TRUE(undo_redo(*state_, p, false));
  ASSERT_TRUE(undo_redo(*state_, p, false));
  EXPECT_TRUE(calculate_project(*state_, p));
  EXPECT_TRUE(duplicate_project(*state_, p, "V-2", "نسخة"));
}

TEST_F(EditFrame, DatesOutsideTheRangePushNoStep) {
  const std::int64_t p = new_project("V-1");
  EXPECT_FALSE(set_project_dates(*state_, p, 3000000, std::nullopt, std::nullopt));
  EXPECT_EQ(last_step(p), std::nullopt);
  EXPECT_EQ(query("SELECT start_date FROM projects WHERE id=" + std::to_string(p)), "20000");
  EXPECT_EQ(undo_redo(*state_, p, false).error(), kNoStepToUndo);
}

// The frame's own options, through a change written here.
TEST_F(EditFrame, OptionsOrderAndWhatTheChangeIsGiven) {
  const std::int64_t p = new_project("V-1");
  const std::string id = std::to_string(p);
  std::vector<std::string> calls;
  auto renaming = [&](std::string name) {
    return [&calls, name, p](sql::Connection& db, const User& user) -> Result<std::string> {
      calls.push_back("change by " + user.username);
      ORVEL_TRY(sql::execute(db, "UPDATE projects SET name=? WHERE id=?", name, p));
      return "✔ " + name;
    };
  };

  EditOptions options;
  options.validate = [&](sql::Connection&) -> Status {
    calls.push_back("validate");
    return ok();
  };
  options.audit = [&] {
    calls.push_back("audit");
    return EditAudit{"rename", "project", id, "details"};
  };
  auto done = edit_frame(*state_, p, options, renaming("أ"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"validate", "change by admin", "audit"}));
  EXPECT_EQ(done->message, "✔ أ");
  EXPECT_EQ(done->calc.project_id, p);
  EXPECT_GT(done->calc.activities, 0u);
  EXPECT_EQ(last_step(p), "أ");
  EXPECT_EQ(query("SELECT user_id,entity_id,details FROM audit_log WHERE action='rename'"),
            std::to_string(admin_.id) + "|" + id + "|details");

  // Validation comes before the project is read; the kind guard after it.
  options.validate = [](sql::Connection&) -> Status { return fail("مرفوض"); };
  EXPECT_EQ(edit_frame(*state_, 999, options, renaming("ب")).error(), "مرفوض");
  options.validate = nullptr;
  EXPECT_EQ(edit_frame(*state_, 999, options, renaming("ب")).error(), "المشروع غير موجود");
  EXPECT_EQ(edit_frame(*state_, p, {.kinds = ProjectKinds::kScratchMade}, renaming("ب")).error(),
            kScratchOnly);
  exec("UPDATE projects SET kind='scratch' WHERE id=" + id);
  EXPECT_EQ(edit_frame(*state_, p, {.kinds = ProjectKinds::kTemplateMade}, renaming("ب")).error(),
            kTemplateOnly);
  exec("UPDATE projects SET kind='template' WHERE id=" + id);

  // Without undo step or recalculation: nothing pushed and the history
  // ended (an undo would take this change back too), results untouched.
  exec("UPDATE prj_results SET finish=finish+1000 WHERE project_id=" + id);
  const std::string results = query("SELECT act_id,finish FROM prj_results ORDER BY act_id");
  done = edit_frame(*state_, p, {.ends_histories = UndoEnd::kDataDate, .recalculate = false},
                    renaming("ج"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->calc.activities, 0u);
  EXPECT_EQ(query("SELECT act_id,finish FROM prj_results ORDER BY act_id"), results);
  EXPECT_EQ(last_step(p), std::nullopt);
  EXPECT_EQ(undo_redo(*state_, p, false).error(), nothing_to_undo(false, UndoEnd::kDataDate));

  // The role list is the gate's.
  sign_in_new("eng", "engineer");
  EXPECT_EQ(edit_frame(*state_, p, {.roles = kAdminRoles}, renaming("د")).error(), kRoleRefused);
  EXPECT_TRUE(edit_frame(*state_, p, {}, renaming("د")));
}

// A change that wrote before failing, an audit row that cannot be written,
// and a recalculation that fails after the audit row: all taken back.
TEST_F(EditFrame, EveryStepAfterTheSnapshotRollsBack) {
  const std::int64_t p = new_project("V-1");
  auto write_then = [&](Status outcome) {
    return [p, outcome](sql::Connection& db, const User&) -> Result<std::string> {
      ORVEL_TRY(sql::execute(db, "UPDATE projects SET name='x', start_date=NULL WHERE id=?", p));
      if (!outcome) return fail(outcome.error());
      return "✔ x";
    };
  };
  EditOptions bad_audit;
  bad_audit.audit = [] { return EditAudit{"a", "b", "c", "d"}; };
  const std::string before = dump();
  EXPECT_EQ(edit_frame(*state_, p, {}, write_then(fail("لا"))).error(), "لا");
  EXPECT_EQ(dump(), before);
  // Without a start the recalculation fails after the change and the audit row.
  auto recalc = edit_frame(*state_, p, bad_audit, write_then(ok()));
  EXPECT_FALSE(recalc);
  EXPECT_EQ(dump(), before);
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    testing_edits::must(
        (*db)->exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                    "BEGIN SELECT RAISE(ABORT, 'audit refused'); END"));
  }
  const std::string guarded = dump();
  EXPECT_EQ(edit_frame(*state_, p, bad_audit, write_then(ok())).error(), "audit refused");
  EXPECT_EQ(dump(), guarded);
  EXPECT_EQ(last_step(p), std::nullopt);
}

}  // namespace
}  // namespace orvel::testing_support
