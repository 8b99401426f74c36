// Offline update commands: what the update folder offers, and installing it.
#pragma once

#include <string>

#include "app/payload/status.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

// The running version, the update folder, the newest acceptable newer
// package (or null) and the refused packages with their reasons. Needs no
// sign-in and never fails.
UpdateCheck check_update();

// Installs the package that a fresh check finds; the version started. The
// program ends with exit code 0 shortly after it answers.
Result<std::string> install_update(AppHandle& app, AppState& state);

}  // namespace orvel
