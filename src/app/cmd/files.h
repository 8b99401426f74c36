// Project files between offices: save a project as a file, open one for its
// preview, and import it under a new code and name. The commands also take a
// path from the office route (where the main device's file-call route has
// already moved the file), so a dialog opens only when no path is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/payload/status.h"
#include "core/result.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;
class AppHandle;

// The whole file as text: a regular file of at most 50 MiB (52,428,800
// bytes) of valid UTF-8. Anything else (a folder, a pipe, a device) is
// refused, and no more than one byte beyond the limit is ever read.
Result<std::string> read_project_file_text(const std::string& path);

// Replaces the file a user chose at `path` by `bytes` (write_chosen_file:
// never the program's own data): written beside it under a part name and
// renamed over it, so a failed write leaves the old file whole. The error is
// the refusal or the system's text.
Status write_file_replacing(const std::string& path, std::string_view bytes);

// The answer to a failed write of a file: "تعذّرت كتابة الملف: " and ERROR.
// HELD_OPEN, the same sentence naming the program that may hold the file
// open, takes its place only where ERROR is the system's words alone (a
// file in use on a shared folder gives no cause the program knows): a full
// disk, a read-only place, a name too long or a refused place is a cause
// of its own, and guessing at an open file would hide it.
std::string write_failure_text(std::string_view error, std::string_view held_open = {});

Result<std::optional<std::string>> save_project_file(AppHandle& app, AppState& state,
                                                     std::int64_t project_id,
                                                     std::optional<std::string> path);
Result<std::optional<ProjectFileOpenResult>> open_project_file(AppHandle& app, AppState& state,
                                                               std::optional<std::string> path);
Result<CalcSummary> import_project_file(AppState& state, std::string path, std::string code,
                                        std::string name);

}  // namespace orvel
