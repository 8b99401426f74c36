// The backup commands: copies into the backup folder by hand and once a day
// automatically (with the older automatic copies pruned), a copy to a file
// of the user's choice, the folder's list, and the restore of a copy after a
// safety copy of the current data.
//
// Backup folder: Documents/Orvel/Backups, mode 0700. Names: "Orvel_{stamp}"
// by hand, "Orvel_auto_{day}" automatically, "Orvel_before-restore_{stamp}"
// before a restore, each ".db" or on a clash "_2.db", "_3.db", ...; copies of
// an older version carry "Corvantis_" instead of "Orvel_".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/types/exchange.h"

namespace orvel {

struct AppState;
class AppHandle;

Result<ExportResult> create_backup(AppHandle& app, AppState& state, std::string stamp);
Result<std::optional<ExportResult>> backup_to_file(AppHandle& app, AppState& state,
                                                   std::string stamp,
                                                   std::optional<std::string> path);
Result<std::optional<std::string>> auto_backup(AppHandle& app, AppState& state, std::string day);
Result<std::vector<BackupFile>> list_backups(AppHandle& app, AppState& state);
Result<RestoreResult> restore_backup(AppHandle& app, AppState& state, std::string file,
                                     std::string stamp);
Result<std::optional<RestoreResult>> restore_backup_file(AppHandle& app, AppState& state,
                                                         std::string stamp,
                                                         std::optional<std::string> path);

// The restore core: the chosen file is checked and migrated in a private
// work copy first; then a safety copy of the current data is written, the
// live data replaced (the safety copy put back if that fails), the undo
// history forgotten and the sign-in ended.
Result<RestoreResult> restore_from_backup(AppHandle& app, AppState& state,
                                          const std::string& source, std::string_view stamp);

// --- Names and the folder ---

// The stamp itself, or "وقت غير صحيح" unless it is 1 to 20 bytes of digits,
// "-" and "_".
Result<std::string> parse_backup_stamp(std::string_view text);

// "{folder}/{base}.db", or the first "{base}_{n}.db" (n = 2, 3, ...) under
// which nothing exists.
std::string unique_backup_path(const std::filesystem::path& folder, std::string_view base);

// A file name without "Orvel_", or else without "Corvantis_".
std::string_view without_backup_prefix(std::string_view name);

// The sort key of a copy: its file name without the prefix.
std::string backup_sort_key(const std::filesystem::path& path);

// An automatic copy's name: prefix, "auto_", a date YYYY-MM-DD, optionally
// "_" and a number, ".db". Side files and other names never match.
bool is_auto_backup_name(std::string_view name);

// Whether the entries hold an automatic copy (a regular file) of `day`.
bool has_auto_backup_for_day(std::string_view day,
                             const std::vector<std::filesystem::directory_entry>& entries);

// Deletes the oldest automatic copies beyond `keep` (by sort key); manual
// copies, safety copies, other files and `newest` itself are never deleted.
Status prune_auto_backups(const std::filesystem::path& folder, std::uint32_t keep,
                          const std::filesystem::path& newest);

// The ".db" files of the folder (ASCII case ignored), newest first.
std::vector<BackupFile> list_backup_folder(const std::filesystem::path& folder);

}  // namespace orvel
