// The command table's rows and the machinery that turns one row into the
// page's wrapper and the office router's entry.
//
// A row names the command, the JSON keys of its arguments in the order of the
// body's parameters, whether the office router serves it, whether it runs
// asynchronously and whether it writes the office's data. Argument kinds come from the body's
// parameter types, the reply's form from its return type, so the page's route and the office route
// cannot drift apart:
//
//   command<&set_duration>("set_duration", kOffice, kSync, kWrites, "projectId", "actId", "dur")
//
// Each area keeps its bodies and its rows in src/app/cmd/<area>.cpp (rows are
// built there with command<Body>(...) from app/dispatch/glue.h); this header
// holds only the plain types, so including it costs little.
//
// A body takes, in this order, `AppHandle&` when it needs the window shell's
// application, `AppState&` when it needs the shared state, then its JSON
// arguments; it returns `Result<R>` or a plain `R` when it cannot fail.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

enum class Route : bool { kLocalOnly, kOffice };
enum class Timing : bool { kSync, kAsync };
// kWrites: a successful run changes the office's data (what its screens show
// of projects, schedules, records, templates, calendars, users, settings and
// phones), so the other computers' pages are told to read theirs again.
// kRecords: a successful run changes none of that but leaves a record of
// its own (an export or a copy written down in the audit log), so a linked
// computer's request of it runs once, as a write's does, and tells nobody.
// kReads: everything else, opening a file to preview it, the exports that
// record nothing, and this computer's own link, key and session included.
enum class Effect : unsigned char { kReads, kRecords, kWrites };
inline constexpr Route kLocalOnly = Route::kLocalOnly;
inline constexpr Route kOffice = Route::kOffice;
inline constexpr Timing kSync = Timing::kSync;
inline constexpr Timing kAsync = Timing::kAsync;
inline constexpr Effect kReads = Effect::kReads;
inline constexpr Effect kRecords = Effect::kRecords;
inline constexpr Effect kWrites = Effect::kWrites;

// Answers the page's call exactly once: the reply's JSON text, or the error
// text (which the shell hands to the page as a JSON string).
using Responder = std::function<void(Result<std::string>)>;

// One call of the page, as the window shell hands it over.
struct Invocation {
  std::string command;
  std::optional<json::Value> payload;  // none when the caller sent raw bytes
  AppHandle* app = nullptr;
  AppState* state = nullptr;  // none when no AppState is registered
  Responder respond;
};

// The office router's reply: a JSON value whose objects keep their members
// in ascending byte order of their keys, or an error text.
using CommandResult = Result<json::Value>;

struct RouteContext {
  AppHandle* app = nullptr;
  AppState* state = nullptr;
};

struct CommandRow;
using LocalEntry = void (*)(const CommandRow&, Invocation&);
using RemoteEntry = CommandResult (*)(const CommandRow&, const RouteContext&, const json::Value&);

inline constexpr std::size_t kMaxCommandArgs = 8;

struct CommandRow {
  std::string_view name;
  std::array<std::string_view, kMaxCommandArgs> keys{};
  std::size_t key_count = 0;
  Route route = kLocalOnly;
  Timing timing = kSync;
  Effect effect = kReads;
  LocalEntry local = nullptr;
  RemoteEntry remote = nullptr;  // none for a command that runs only locally

  constexpr std::span<const std::string_view> arg_keys() const { return {keys.data(), key_count}; }
};

// The program's command table: every area's rows merged, sorted by name.
std::span<const CommandRow> program_commands();

// Runs asynchronous commands off the thread that delivered the call. The
// default runner is a blocking pool of kBlockingThreads threads: calls past
// that wait in line for a free thread, so no number of calls can start more
// threads. Tests install their own runner; null restores the default.
inline constexpr unsigned kBlockingThreads = 8;
using TaskRunner = void (*)(std::function<void()> task);
void set_task_runner(TaskRunner runner);
void run_task(std::function<void()> task);

// Whether NAME is a command of the program's table that writes the office's
// data (an unknown name does not).
bool writes_data(std::string_view name);
// Whether a linked computer's request of NAME runs at most once per request
// id: a command that writes the office's data or leaves a record.
bool runs_once(std::string_view name);

// Command names run from 5 to 24 bytes.
inline constexpr std::size_t kMinCommandName = 5;
inline constexpr std::size_t kMaxCommandName = 24;

// The row of `name` in a table sorted by name (exact bytes); none otherwise.
// Allocates nothing.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// A table is sorted by name, without repeats, and its names are 5 to 24
// bytes of lower-case letters and underscores.
constexpr bool valid_command_table(std::span<const CommandRow> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string_view n = table[i].name;
    if (n.size() < kMinCommandName || n.size() > kMaxCommandName) return false;
    for (char c : n) {
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    if (i > 0 && !(table[i - 1].name < n)) return false;
  }
  return true;
}

// Texts of the dispatcher itself.
std::string state_not_managed(std::string_view command);
std::string app_not_managed(std::string_view command);
std::string local_arg_error(std::string_view command, std::string_view key,
                            std::string_view reason);
std::string remote_arg_error(std::string_view key, std::string_view reason);
std::string remote_refusal(std::string_view command);
std::string body_failed(std::string_view command, std::string_view what);

}  // namespace orvel
