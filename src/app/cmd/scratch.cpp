/*
 * Creates projects from scratch and edits their activities. Creation runs its own transaction,
 * from the insert to the first schedule. The four activity edits instead hand a lambda to
 * edit_frame, with options from activity_edit that fix the project kind and the audit row; the
 * lambda makes the store call and answers the user's message. A store refusal leaves the lambda as
 * an error before any message is made.
 */
#include "app/cmd/scratch.h"

#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "store/catalog.h"
#include "store/scratch.h"
#include "store/scratch_view.h"
#include "store/settings.h"

namespace orvel {
namespace {

// The frame of an activity edit: scratch projects only, one undo step, the
// audit row named after the command with entity "scratch".
EditOptions activity_edit(std::string_view command, std::int64_t project_id, std::string details) {
  EditOptions options{.kinds = ProjectKinds::kScratchMade};
  // The values are captured by copy because the lambda is called after this function has returned.
  // The command is still only a view, so it must point at text that lasts, as the literals passed
  // below do.
  options.audit = [command, project_id, details = std::move(details)] {
    return EditAudit{std::string(command), "scratch", std::to_string(project_id), details};
  };
  return options;
}

}  // namespace

Result<CalcSummary> create_scratch_project(AppState& state, NewScratchInput input) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // Read before the transaction begins; of the two defaults only the calendar is used, as a
  // scratch project takes nothing from the template.
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(*db));
  ORVEL_ASSIGN(AppSettings settings, load_app_settings(*db));
  // The project and its first schedule are made together, as for a project
  // from the template: one that cannot be scheduled is not created at all.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, insert_scratch_project(*db, input, defaults.calendar_id));
  // The insert is not given the user or the P6 version, so both are filled in here, inside the
  // same transaction.
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=?, p6_version=? WHERE id=?", user.id,
                         settings.p6_version, id));
  // Scheduling needs the row inserted above. When it refuses, for example for a start day out of
  // range, the return comes before the commit and the project code stays free.
  ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, id));
  ORVEL_TRY(tx.commit());
  return calc;
}

// A signed-in user is enough here, so a viewer who may not edit can still open the project.
Result<ScratchView> scratch_view(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return scratch_summary(*db, project_id);
}

// The audit row keeps the id as it was sent, while the message uses the one the store answers: "
// A-1 " is logged with its spaces and reported as "A-1".
Result<EditResult> scratch_add_activity(AppState& state, std::int64_t project_id,
                                        ScratchActivityInput activity) {
  return edit_frame(state, project_id,
                    activity_edit("scratch_add_activity", project_id, activity.act_id),
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      ORVEL_ASSIGN(std::string id, add_scratch_activity(db, project_id, activity));
                      return "✔ تمت إضافة النشاط " + id;
                    });
}

// act_id finds the activity and activity.act_id is its id afterwards, so a rename is logged as "B
// → B2". An edit that keeps the id shows it on both sides.
Result<EditResult> scratch_update_activity(AppState& state, std::int64_t project_id,
                                           std::string act_id, ScratchActivityInput activity) {
  return edit_frame(
      state, project_id,
      activity_edit("scratch_update_activity", project_id, act_id + " → " + activity.act_id),
      [&](sql::Connection& db, const User&) -> Result<std::string> {
        ORVEL_ASSIGN(std::string id, update_scratch_activity(db, project_id, act_id, activity));
        return "✔ تم تعديل النشاط " + id;
      });
}

Result<EditResult> scratch_delete_activity(AppState& state, std::int64_t project_id,
                                           std::string act_id) {
  return edit_frame(state, project_id, activity_edit("scratch_delete_activity", project_id, act_id),
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      // The activity's links are deleted with it, and undoing this step brings
                      // both back.
                      ORVEL_TRY(delete_scratch_activity(db, project_id, act_id));
                      return "✔ حُذف النشاط " + act_id + " وعلاقاته";
                    });
}

// Takes the new finish as a day number, not a length. The store turns it into a duration in
// working days, which the message reports; the audit row keeps the finish as sent.
Result<EditResult> scratch_resize(AppState& state, std::int64_t project_id, std::string act_id,
                                  std::int64_t finish) {
  return edit_frame(
      state, project_id,
      activity_edit("scratch_resize", project_id, act_id + " → " + std::to_string(finish)),
      [&](sql::Connection& db, const User&) -> Result<std::string> {
        ORVEL_ASSIGN(std::int64_t dur, resize_scratch_activity(db, project_id, act_id, finish));
        return "✔ مدة " + act_id + " أصبحت " + std::to_string(dur) + " يوم عمل";
      });
}

namespace {

// Every row but scratch_view is marked kWrites. The argument names follow the order of the
// parameters after state.
constexpr CommandRow kRows[] = {
    command<&create_scratch_project>("create_scratch_project", kOffice, kSync, kWrites, "input"),
    command<&scratch_add_activity>("scratch_add_activity", kOffice, kSync, kWrites, "projectId",
                                   "activity"),
    command<&scratch_delete_activity>("scratch_delete_activity", kOffice, kSync, kWrites,
                                      "projectId", "actId"),
    command<&scratch_resize>("scratch_resize", kOffice, kSync, kWrites, "projectId", "actId",
                             "finish"),
    command<&scratch_update_activity>("scratch_update_activity", kOffice, kSync, kWrites,
                                      "projectId", "actId", "activity"),
    command<&scratch_view>("scratch_view", kOffice, kSync, kReads, "projectId"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> scratch_commands() { return kRows; }

}  // namespace orvel
