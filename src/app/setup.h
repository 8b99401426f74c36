// Program start: the set-up step that opens the database in the
// application-data folder and registers the shared state, the start-up
// error box, and the pending project file handed over at start or by a
// second start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/result.h"

namespace orvel {

// The database file's name inside the application-data folder.
inline constexpr const char* kDatabaseFile = "corvantis.db";

// Runs once on the main thread after the window "main" exists. Creates the
// application-data folder (0700), opens, migrates and seeds the database,
// picks the pending project file from the command line and registers
// AppState. The application-data folder is locked for the life of the
// process (FolderLock): a folder already held by another process, like a
// database failure, shows its text in the error box first; a folder that
// cannot be found or created shows no box and writes its reason to standard
// error. The error text is returned either way.
Status setup_app(AppHandle& app);

// The shared state over the open database CONN at DB_PATH, as set-up makes
// it: the project list's figures kept by the last run read in (and counted
// ahead on a reader when more than a few are missing), the log's
// checkpoints started.
std::unique_ptr<AppState> start_app_state(std::string db_path, sql::Connection conn,
                                          std::optional<std::string> pending);

// The state's end of the program before the database closes: the count
// ahead and the log's checkpoints stop, then the project list's figures are
// counted and kept beside the database for the next start.
void stop_app_state(AppState& state);

// Runs once as the program ends, after the main loop: stops the site server
// and the office network, then stop_app_state. APP is null when the program
// ends before it was made.
void stop_app(AppHandle* app);

// The error box titled "ORVEL | أورفل" (stderr without a display); returns
// once it is closed.
void show_startup_error(AppHandle& app, std::string_view text);

// The first argument after the program path that ends in ".cvproj" (ASCII
// case ignored) and names an existing file (not a folder), unaltered.
std::optional<std::string> pick_open_file_arg(const std::vector<std::string>& args);

// A second start: un-minimises and focuses the window, and when it names a
// project file and AppState is registered, stores the path as the pending
// file and sends "open-file" (payload null). Relative arguments are resolved
// against the second process's working folder CWD.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// The body of `take_open_file`: the pending path once, then none. SIGNED_IN
// is whether the acting-user gate passed (its caller runs the gate first);
// without a user it returns none and keeps the path.
Result<std::optional<std::string>> take_open_file(AppState& state, bool signed_in);

}  // namespace orvel
