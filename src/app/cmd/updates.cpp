/*
 * Forwards the update check to the folder scan and the install to install_update_with, and offers
 * both as rows of a command table.
 */
#include "app/cmd/updates.h"

#include "app/cmd/areas.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "app/update/install.h"
#include "app/update/update_check.h"

namespace orvel {

UpdateCheck check_update() { return scan_for_update(); }

Result<std::string> install_update(AppHandle& app, AppState& state) {
  return install_update_with(state, program_install_env(app));
}

namespace {

constexpr CommandRow kRows[] = {
    command<&check_update>("check_update", kOffice, kSync, kReads),
    command<&install_update>("install_update", kLocalOnly, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

// The span stays valid after the return because kRows has static storage.
std::span<const CommandRow> updates_commands() { return kRows; }

}  // namespace orvel
