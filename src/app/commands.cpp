/*
 * Holds the program's sorted command table and the lookup, task runner and texts that the
 * dispatcher uses. A call's name goes through find_command to a row, whose entries were built from
 * the body named in that row. The search is binary, so it depends on the order that a
 * static_assert checks at build time. The task runner is one process-wide pointer that can be
 * swapped while other threads read it.
 */
#include "app/commands.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/cmd_edit.h"
#include "app/cmd_projects.h"
#include "app/cmd_users.h"
#include "app/gates.h"
#include "app/payload/status.h"
#include "app/setup.h"
#include "app/state.h"
#include "app/undo_history.h"
#include "core/version.h"
#include "store/db.h"

namespace orvel {

namespace {

// The task is moved into the new thread, so it must own what it uses or refer to things that
// outlive it: nothing joins the thread or waits for its end.
void detached_thread(std::function<void()> task) { std::thread(std::move(task)).detach(); }

// Never null: it starts at the default and set_task_runner replaces null, so run_task calls it
// without a check.
std::atomic<TaskRunner> g_task_runner{&detached_thread};

}  // namespace

namespace {

// The program's name and version, the engine and the database in use.
Result<AppInfo> app_info(AppHandle&, AppState& state) {
  // The guard stays held until the return, so the schema version is read under the lock. A failed
  // lock or read is answered with its own error text.
  auto db = state.db.lock();
  if (!db) return fail(std::move(db).error());
  Result<int64_t> schema = schema_version(**db);
  if (!schema) return fail(std::move(schema).error());
  return AppInfo{kAppName, kAppVersion, "Orvel CPM engine (parity with Excel: 64/64)", *schema,
                 state.db_path};
}

// The pending project file, once, and only to a signed-in user.
Result<std::optional<std::string>> take_open_file_command(AppState& state) {
  // A failed sign-in check becomes false here, so its error text is dropped and take_open_file
  // decides what a signed-out caller gets. The check finishes before take_open_file starts.
  return take_open_file(state, current_user(state).has_value());
}

}  // namespace

// The command table: one row per command, sorted by name. A row lands
// together with its body.
constexpr CommandRow kCommands[] = {
    command<&add_activity>("add_activity", kOffice, kSync, "projectId", "activity"),
    command<&add_user>("add_user", kOffice, kSync, "username", "displayName", "password", "role"),
    command<&admin_reset>("admin_reset", kLocalOnly, kSync, "text", "password"),
    command<&app_info>("app_info", kLocalOnly, kSync),
    command<&calculate_project>("calculate_project", kOffice, kSync, "projectId"),
    command<&cancel_activity>("cancel_activity", kOffice, kSync, "projectId", "actId", "cancelled"),
    command<&change_password>("change_password", kOffice, kSync, "old", "new"),
    command<&create_admin>("create_admin", kLocalOnly, kSync, "username", "displayName", "password"),
    command<&create_project>("create_project", kOffice, kSync, "input"),
    command<&delete_project>("delete_project", kOffice, kSync, "projectId"),
    command<&delete_relation>("delete_relation", kOffice, kSync, "projectId", "pred", "succ"),
    command<&duplicate_project>("duplicate_project", kOffice, kSync, "projectId", "code", "name"),
    command<&edit_activity>("edit_activity", kOffice, kSync, "projectId", "actId", "name", "department", "executor", "reset"),
    command<&list_models>("list_models", kOffice, kSync),
    command<&list_projects>("list_projects", kOffice, kSync),
    command<&list_users>("list_users", kOffice, kSync),
    command<&login>("login", kLocalOnly, kSync, "username", "password"),
    command<&logout>("logout", kLocalOnly, kSync),
    command<&phase_choices>("phase_choices", kOffice, kSync, "modelIdx"),
    command<&project_changes>("project_changes", kOffice, kSync, "projectId"),
    command<&project_schedule>("project_schedule", kOffice, kSync, "projectId"),
    command<&remove_activity>("remove_activity", kOffice, kSync, "projectId", "actId"),
    command<&reset_password>("reset_password", kOffice, kSync, "id", "password"),
    command<&resize_activity>("resize_activity", kOffice, kSync, "projectId", "actId", "finish"),
    command<&revert_relation>("revert_relation", kOffice, kSync, "projectId", "seq"),
    command<&session_user>("session_user", kLocalOnly, kSync),
    command<&set_duration>("set_duration", kOffice, kSync, "projectId", "actId", "dur"),
    command<&set_project_calendar>("set_project_calendar", kOffice, kSync, "projectId", "calendarId"),
    command<&set_project_dates>("set_project_dates", kOffice, kSync, "projectId", "start", "target", "footing"),
    command<&set_project_info>("set_project_info", kOffice, kSync, "projectId", "name", "client", "plot"),
    command<&set_project_scope>("set_project_scope", kOffice, kSync, "projectId", "startPhase", "endPhase"),
    command<&set_relation>("set_relation", kOffice, kSync, "projectId", "pred", "succ", "kind", "lag"),
    command<&setup_status>("setup_status", kOffice, kSync),
    command<&take_open_file_command>("take_open_file", kLocalOnly, kSync),
    command<&undo_redo>("undo_redo", kOffice, kSync, "projectId", "redo"),
    command<&undo_state>("undo_state", kOffice, kSync, "projectId"),
    command<&upcoming_milestones>("upcoming_milestones", kOffice, kSync, "from", "limit"),
    command<&update_user>("update_user", kOffice, kSync, "id", "update"),
};
// A misplaced, repeated or badly named row stops the build. Order is by bytes, and the underscore
// comes before the letters: set_relation stands before setup_status because _ is less than u.
static_assert(valid_command_table(kCommands));

// The span points at a constant with static storage, so it and the row pointers found in it stay
// valid for the whole run.
std::span<const CommandRow> program_commands() { return kCommands; }

// Affects tasks handed over later; one already given to the earlier runner stays with it.
void set_task_runner(TaskRunner runner) { g_task_runner = runner ? runner : &detached_thread; }

void run_task(std::function<void()> task) { g_task_runner.load()(std::move(task)); }

// The table must be sorted by name, as valid_command_table requires; on an unsorted one the binary
// search can miss a row that is there.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  // Names outside the length limits are turned away before any comparison: edit has 4 bytes and
  // never reaches the search.
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  auto it = std::ranges::lower_bound(table, name, {}, &CommandRow::name);
  // lower_bound gives the first name not less than the one sought, so a hit still needs the
  // equality test: set_dates lands on set_duration and is refused. A name past the last row, such
  // as zoom_in, gives end, which must be ruled out before it is read.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

std::string state_not_managed(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out += command;
  out += "`. You must call `.manage()` before using this command";
  return out;
}

// For command login, key username and reason R the text is: invalid args `username` for command
// `login`: R.
std::string local_arg_error(std::string_view command, std::string_view key,
                            std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// Unlike the local text, this one names only the key and the reason, not the command.
std::string remote_arg_error(std::string_view key, std::string_view reason) {
  std::string out = "معامل «";
  out += key;
  out += "»: ";
  out += reason;
  return out;
}

// route_remote_command answers this both for an unknown name and for a row without a remote entry,
// so the caller cannot tell the two apart.
std::string remote_refusal(std::string_view command) {
  std::string out = "الأمر «";
  out += command;
  out += "» مش متاح من جهاز متصل لسه — اعمله من الجهاز الرئيسي";
  return out;
}

std::string body_failed(std::string_view command, std::string_view what) {
  std::string out = "command ";
  out += command;
  out += " failed inside: ";
  out += what;
  return out;
}

}  // namespace orvel
