/*
 * Keeps the program's commands in one table sorted by name, answers questions about a command from
 * it, and passes tasks to a runner that can be replaced. The yes-or-no questions go through the
 * same binary search, so they depend on the sort done when the table is built. The remaining
 * functions only put together the message texts for refused or failed commands.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "app/cmd/areas.h"
#include "app/dispatch/commands.h"
#include "platform/task_pool.h"

namespace orvel {

namespace {

// The blocking pool lives until the process ends: a task still waiting on a
// converter or the network at exit must not hold the exit up.
void blocking_pool(std::function<void()> task) {
  static auto* pool = new platform::TaskPool(kBlockingThreads);
  pool->submit(std::move(task));
}

// Never null: set_task_runner puts the pool back in place of a null runner, so run_task can call
// what it loads without a check. Being atomic, it may be swapped while other threads start tasks.
std::atomic<TaskRunner> g_task_runner{&blocking_pool};

}  // namespace

std::span<const CommandRow> program_commands() {
  // Built on the first call, which C++ makes safe between threads, and constant afterwards, so
  // spans and row pointers handed out stay valid.
  static const std::vector<CommandRow> table = [] {
    std::vector<CommandRow> rows;
#define ORVEL_APPEND_AREA(area) std::ranges::copy(area##_commands(), std::back_inserter(rows));
    ORVEL_COMMAND_AREAS(ORVEL_APPEND_AREA)
#undef ORVEL_APPEND_AREA
    std::ranges::sort(rows, {}, &CommandRow::name);
    return rows;
  }();
  return table;
}

void set_task_runner(TaskRunner runner) { g_task_runner = runner ? runner : &blocking_pool; }

void run_task(std::function<void()> task) { g_task_runner.load()(std::move(task)); }

// TABLE must be sorted by name. The search gives the first row not below NAME, so the names are
// compared again: looking for "b" among "a" and "c" lands on "c" and gives null.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  auto it = std::ranges::lower_bound(table, name, {}, &CommandRow::name);
  return it != table.end() && it->name == name ? &*it : nullptr;
}

bool writes_data(std::string_view name) {
  const CommandRow* row = find_command(program_commands(), name);
  return row && row->effect == kWrites;
}

bool runs_once(std::string_view name) {
  const CommandRow* row = find_command(program_commands(), name);
  // Wider than writes_data: every effect except kReads counts here. An unknown name gives false in
  // both.
  return row && row->effect != kReads;
}

std::string state_not_managed(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out += command;
  out += "`. You must call `.manage()` before using this command";
  return out;
}

std::string app_not_managed(std::string_view command) {
  std::string out = "command `";
  out += command;
  out += "` needs the window's application, which this caller does not have";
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
