#include "app/cmd/activities.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "store/changes.h"
#include "store/custom_activities.h"
#include "store/progress.h"

namespace orvel {

namespace {

std::string activity_key(std::int64_t project_id, std::string_view act_id) {
  std::string key = std::to_string(project_id);
  key += '/';
  key += act_id;
  return key;
}

}  // namespace

Result<CalcSummary> set_duration(AppState& state, std::int64_t project_id, std::string act_id,
                                 std::optional<double> dur) {
  EditOptions options{.kinds = ProjectKinds::kTemplateMade};
  options.validate = [&](sql::Connection&) -> Status {
    if (dur && !(*dur >= 0 && *dur <= 3650 && std::trunc(*dur) == *dur)) {
      return fail(std::string(kDurationRange));
    }
    return ok();
  };
  options.audit = [&] {
    std::string details = "None";
    if (dur) details = "Some(" + std::to_string(static_cast<std::int64_t>(*dur)) + ".0)";
    return EditAudit{"set_duration", "activity", activity_key(project_id, act_id), details};
  };
  ORVEL_ASSIGN(EditResult done,
               edit_frame(state, project_id, options,
                          [&](sql::Connection& db, const User&) -> Result<std::string> {
                            ORVEL_TRY(set_manual_duration(db, project_id, act_id, dur));
                            return "مدة " + act_id;
                          }));
  return done.calc;
}

Result<CalcSummary> resize_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                    std::int64_t finish) {
  std::string days;
  EditOptions options{.kinds = ProjectKinds::kTemplateMade};
  options.audit = [&] {
    return EditAudit{"set_duration", "activity", activity_key(project_id, act_id),
                     "drag → " + days};
  };
  ORVEL_ASSIGN(EditResult done,
               edit_frame(state, project_id, options,
                          [&](sql::Connection& db, const User&) -> Result<std::string> {
                            ORVEL_ASSIGN(std::int64_t n,
                                         resize_to_finish(db, project_id, act_id, finish));
                            days = std::to_string(n);
                            return "سحب " + act_id + " إلى " + days + " يوم";
                          }));
  return done.calc;
}

Result<EditResult> add_activity(AppState& state, std::int64_t project_id, NewActivity activity) {
  return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      ORVEL_ASSIGN(std::string id,
                                   insert_custom_activity(db, project_id, activity));
                      return "✔ تمت إضافة النشاط " + id;
                    });
}

Result<EditResult> edit_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                 std::optional<std::string> name,
                                 std::optional<std::string> department,
                                 std::optional<std::string> executor, bool reset) {
  return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      ORVEL_TRY(update_activity_labels(db, project_id, act_id, name, department,
                                                       executor, reset));
                      if (reset) return "✔ أُعيد " + act_id + " إلى بيانات القالب";
                      return "✔ تم تعديل " + act_id;
                    });
}

Result<EditResult> cancel_activity(AppState& state, std::int64_t project_id, std::string act_id,
                                   bool cancelled) {
  return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      ORVEL_TRY(set_activity_cancelled(db, project_id, act_id, cancelled));
                      if (cancelled) return "✔ تم إلغاء " + act_id + " — رُبط ما قبله بما بعده";
                      return "✔ تمت استعادة " + act_id;
                    });
}

Result<EditResult> remove_activity(AppState& state, std::int64_t project_id, std::string act_id) {
  return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      ORVEL_TRY(delete_custom_activity(db, project_id, act_id));
                      return "✔ حُذف النشاط " + act_id + " وعلاقاته";
                    });
}

Result<ProjectChanges> project_changes(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_TRY(require_template_project(*db, project_id));
  return list_project_changes(*db, project_id);
}

namespace {

constexpr CommandRow kRows[] = {
    command<&add_activity>("add_activity", kOffice, kSync, kWrites, "projectId", "activity"),
    command<&cancel_activity>("cancel_activity", kOffice, kSync, kWrites, "projectId", "actId",
                              "cancelled"),
    command<&edit_activity>("edit_activity", kOffice, kSync, kWrites, "projectId", "actId", "name",
                            "department", "executor", "reset"),
    command<&project_changes>("project_changes", kOffice, kSync, kReads, "projectId"),
    command<&remove_activity>("remove_activity", kOffice, kSync, kWrites, "projectId", "actId"),
    command<&resize_activity>("resize_activity", kOffice, kSync, kWrites, "projectId", "actId",
                              "finish"),
    command<&set_duration>("set_duration", kOffice, kSync, kWrites, "projectId", "actId", "dur"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> activities_commands() { return kRows; }

}  // namespace orvel
