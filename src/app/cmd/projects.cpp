/*
 * Creates, copies, deletes, edits and lists projects, leaving the data work to the store. Creating
 * and copying open their own transaction around the new rows and the first schedule, and commit
 * last. Later edits go through edit_frame, which takes the undo label returned by the step and
 * recalculates unless the options turn that off. Commands that write check the role before
 * anything else, and the table at the end binds the functions to the names the page calls.
 */
#include "app/cmd/projects.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "core/unicode.h"
#include "store/calendar_assign.h"
#include "store/catalog.h"
#include "store/form_lists.h"
#include "store/project_copy.h"
#include "store/projects.h"
#include "store/result_figures.h"
#include "store/schedule_view.h"
#include "store/settings.h"

namespace orvel {

Result<CalcSummary> create_project(AppState& state, NewProjectInput input) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  NewProjectRecord rec;
  // Trimmed before the test for emptiness, so a code of blanks is refused and " V-2 " is stored as
  // "V-2".
  rec.code = std::string(trim(input.code));
  rec.name = std::string(trim(input.name));
  if (rec.code.empty() || rec.name.empty()) return fail(std::string(kCodeAndName));
  // Either date is enough on its own: a project may be given only the day its footing starts.
  if (!input.start && !input.footing) return fail(std::string(kStartOrFooting));
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(*db));
  rec.client = std::move(input.client);
  rec.model_idx = static_cast<std::int64_t>(input.model_idx);
  rec.start_date = input.start;
  rec.target_date = input.target;
  rec.footing_date = input.footing;
  // Without a start phase the project begins at phase 1.0; a missing end phase is passed on as
  // missing.
  rec.start_phase = input.start_phase.value_or(1.0);
  rec.end_phase = input.end_phase;
  rec.plot = std::move(input.plot);
  rec.template_id = defaults.template_id;
  rec.calendar_id = defaults.calendar_id;
  ORVEL_ASSIGN(AppSettings settings, load_app_settings(*db));
  // The project and its first schedule are made together: a project whose
  // schedule cannot be computed is not created at all.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, insert_project_from_template(*db, rec));
  // The record given to the insert carries neither the creator nor p6_version, so both are written
  // here, inside the same transaction as the insert.
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=?, p6_version=? WHERE id=?", user.id,
                         settings.p6_version, id));
  ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, id));
  // Each failing step above returns before this line, and a transaction that is never committed
  // leaves nothing behind.
  ORVEL_TRY(tx.commit());
  return calc;
}

Result<CalcSummary> duplicate_project(AppState& state, std::int64_t project_id, std::string code,
                                      std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  // Code and name are passed on as sent: the store trims them and refuses blank ones or a code
  // already in use.
  ORVEL_ASSIGN(std::int64_t id, copy_project(*db, project_id, code, name));
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=? WHERE id=?", user.id, id));
  // The copy gets a schedule of its own. A source whose dates run out of the supported range fails
  // here, before the commit, and so leaves no copy.
  ORVEL_ASSIGN(CalcSummary calc, recalc_and_store(*db, id));
  ORVEL_TRY(tx.commit());
  return calc;
}

// Needs an admin role, where the other writing commands here accept the writer roles. The project
// is only marked as deleted: its row stays in the table, and the store hands back its code for the
// message.
Result<std::string> delete_project(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::string code, soft_delete_project(*db, project_id));
  return "✔ حُذف المشروع " + code;
}

Status set_project_info(AppState& state, std::int64_t project_id, std::string name,
                        std::optional<std::string> client, PlotInfo plot) {
  // Name, client and plot do not touch the schedule, and leave no audit row.
  ORVEL_TRY(edit_frame(state, project_id, {.recalculate = false},
                       [&](sql::Connection& db, const User&) -> Result<std::string> {
                         ORVEL_TRY(update_project_info(db, project_id, name, client, plot));
                         return "بيانات المشروع";
                       }));
  return ok();
}

Result<CalcSummary> set_project_dates(AppState& state, std::int64_t project_id,
                                      std::optional<std::int64_t> start,
                                      std::optional<std::int64_t> target,
                                      std::optional<std::int64_t> footing) {
  // The default options leave recalculation on, so done.calc is the schedule computed from the new
  // dates.
  ORVEL_ASSIGN(EditResult done,
               edit_frame(state, project_id, {},
                          [&](sql::Connection& db, const User&) -> Result<std::string> {
                            ORVEL_TRY(update_project_dates(db, project_id, start, target, footing));
                            return "تواريخ المشروع";
                          }));
  return done.calc;
}

Result<CalcSummary> set_project_scope(AppState& state, std::int64_t project_id, double start_phase,
                                      std::optional<double> end_phase) {
  // The kinds option limits this edit to kTemplateMade projects, a limit the date change above
  // does not set. Recalculation stays on here too.
  ORVEL_ASSIGN(EditResult done,
               edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                          [&](sql::Connection& db, const User&) -> Result<std::string> {
                            ORVEL_TRY(update_project_scope(db, project_id, start_phase, end_phase));
                            return "نطاق المراحل";
                          }));
  return done.calc;
}

Result<ProjectCalendarChange> set_project_calendar(AppState& state, std::int64_t project_id,
                                                   std::int64_t calendar_id) {
  // The store reschedules: its finishes are the answer, not a CalcSummary.
  ProjectCalendarChange change;
  EditOptions options{.recalculate = false};
  // The audit row names the project as the entity and holds just the new calendar's id as its
  // details, for example "2".
  options.audit = [&] {
    return EditAudit{"project_calendar", "project", std::to_string(project_id),
                     std::to_string(calendar_id)};
  };
  ORVEL_TRY(edit_frame(state, project_id, options,
                       [&](sql::Connection& db, const User&) -> Result<std::string> {
                         // The step has to return the undo label, so the store's answer leaves
                         // through the outer variable, which is filled in before edit_frame
                         // returns.
                         ORVEL_READ(change, assign_project_calendar(db, project_id, calendar_id));
                         return "تقويم المشروع";
                       }));
  return change;
}

// Works outside edit_frame, so recalculating a project adds no undo step.
Result<CalcSummary> calculate_project(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return recalc_and_store(*db, project_id);
}

Result<std::vector<ProjectSummary>> list_projects(AppState& state) {
  ORVEL_TRY(current_user(state));
  // The first list after a start that counts the figures ahead waits for
  // that count, without holding the writer, and reads what it wrote.
  const bool counted = state.figures_ahead && state.figures_ahead->wait();
  // Taken only after the wait above; locking earlier would hold the writer for as long as the
  // count runs.
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The result is dropped on purpose: if the counted figures cannot be taken over, the projects
  // are still listed.
  if (counted) (void)take_kept_result_figures(*db);
  return list_project_summaries(*db);
}

Result<std::vector<ModelChoice>> list_models(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::vector<VillaModel> models, load_models(*db));
  std::vector<ModelChoice> out;
  for (const VillaModel& m : models) {
    // The number sent is the model's own index and not its place in this list, so leaving out
    // disabled models does not shift the others.
    if (m.enabled) out.push_back({m.index, m.name});
  }
  return out;
}

Result<std::vector<PhaseChoice>> phase_choices(AppState& state, std::int64_t model_idx) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::vector<Phase> phases, model_phases(*db, model_idx));
  std::vector<PhaseChoice> out;
  out.reserve(phases.size());
  // The names are moved out because the phases are local and not read again.
  for (Phase& p : phases) out.push_back({std::move(p.name), p.order});
  return out;
}

Result<ProjectSchedule> project_schedule(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  // Gets its connection from read_db, where the neighbouring reads lock state.db.
  ORVEL_ASSIGN(ReadDb db, read_db(state));
  return load_schedule(*db, project_id);
}

Result<std::vector<Milestone>> upcoming_milestones(AppState& state, std::int64_t from,
                                                   std::int64_t limit) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // A limit outside 1 to 50 is corrected, not refused: 0 gives one milestone and 500 gives fifty.
  return list_upcoming_milestones(*db, from, std::clamp<std::int64_t>(limit, 1, 50));
}

namespace {

// Rows are in order of command name. The strings after the flags name the arguments in the order
// of the function's parameters after the state, and kWrites or kReads tells whether the command
// changes data; calculate_project counts as writing because it stores its results.
constexpr CommandRow kRows[] = {
    command<&calculate_project>("calculate_project", kOffice, kSync, kWrites, "projectId"),
    command<&create_project>("create_project", kOffice, kSync, kWrites, "input"),
    command<&delete_project>("delete_project", kOffice, kSync, kWrites, "projectId"),
    command<&duplicate_project>("duplicate_project", kOffice, kSync, kWrites, "projectId", "code",
                                "name"),
    command<&list_models>("list_models", kOffice, kSync, kReads),
    command<&list_projects>("list_projects", kOffice, kSync, kReads),
    command<&phase_choices>("phase_choices", kOffice, kSync, kReads, "modelIdx"),
    // The built-in lists the project forms offer; takes no state and never fails.
    command<&project_lists>("project_lists", kOffice, kSync, kReads),
    command<&project_schedule>("project_schedule", kOffice, kSync, kReads, "projectId"),
    command<&set_project_calendar>("set_project_calendar", kOffice, kSync, kWrites, "projectId",
                                   "calendarId"),
    command<&set_project_dates>("set_project_dates", kOffice, kSync, kWrites, "projectId", "start",
                                "target", "footing"),
    command<&set_project_info>("set_project_info", kOffice, kSync, kWrites, "projectId", "name",
                               "client", "plot"),
    command<&set_project_scope>("set_project_scope", kOffice, kSync, kWrites, "projectId",
                                "startPhase", "endPhase"),
    command<&upcoming_milestones>("upcoming_milestones", kOffice, kSync, kReads, "from", "limit"),
};
// Checked while compiling, so a table that breaks the rules of valid_command_table does not build.
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> projects_commands() { return kRows; }

}  // namespace orvel
