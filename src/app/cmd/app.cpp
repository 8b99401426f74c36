// The program's own commands: what is running, and the project file handed
// over by the command line or a second start.
#include <optional>
#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/payload/status.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/version.h"
#include "store/db.h"

namespace orvel {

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

namespace {

constexpr CommandRow kRows[] = {
    command<&app_info>("app_info", kLocalOnly, kSync, kReads),
    command<&take_open_file_command>("take_open_file", kLocalOnly, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> app_commands() { return kRows; }

}  // namespace orvel
