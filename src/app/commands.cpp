#include "app/commands.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/gates.h"
#include "app/payload/status.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/version.h"
#include "store/db.h"

namespace orvel {

namespace {

void detached_thread(std::function<void()> task) { std::thread(std::move(task)).detach(); }

std::atomic<TaskRunner> g_task_runner{&detached_thread};

}  // namespace

namespace {

// The program's name and version, the engine and the database in use.
Result<AppInfo> app_info(AppHandle&, AppState& state) {
  auto db = state.db.lock();
  if (!db) return fail(std::move(db).error());
  Result<int64_t> schema = schema_version(**db);
  if (!schema) return fail(std::move(schema).error());
  return AppInfo{kAppName, kAppVersion, "Orvel CPM engine (parity with Excel: 64/64)", *schema,
                 state.db_path};
}

// The pending project file, once, and only to a signed-in user.
Result<std::optional<std::string>> take_open_file_command(AppState& state) {
  return take_open_file(state, current_user(state).has_value());
}

}  // namespace

// The command table: one row per command, sorted by name. A row lands
// together with its body.
constexpr CommandRow kCommands[] = {
    command<&app_info>("app_info", kLocalOnly, kSync),
    command<&take_open_file_command>("take_open_file", kLocalOnly, kSync),
};
static_assert(valid_command_table(kCommands));

std::span<const CommandRow> program_commands() { return kCommands; }

void set_task_runner(TaskRunner runner) { g_task_runner = runner ? runner : &detached_thread; }

void run_task(std::function<void()> task) { g_task_runner.load()(std::move(task)); }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  auto it = std::ranges::lower_bound(table, name, {}, &CommandRow::name);
  return it != table.end() && it->name == name ? &*it : nullptr;
}

std::string state_not_managed(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out += command;
  out += "`. You must call `.manage()` before using this command";
  return out;
}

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

std::string remote_arg_error(std::string_view key, std::string_view reason) {
  std::string out = "معامل «";
  out += key;
  out += "»: ";
  out += reason;
  return out;
}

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
