/*
 * Works out the data, Documents and temporary folders from the environment, prepares the private
 * data folder and settles the export folder's name. A variable that is unset, empty or not an
 * absolute path counts as missing; the lookups then fall back to a place under HOME or, for the
 * temporary folder, to /tmp. The first lookup that fails ends resolve_folders with its error.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/failure_text.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

// The words of the system's own path lookup, kept after the program's sentence.
constexpr const char* kUnknownPath = "unknown path";

// An environment value that names an absolute path, or nothing.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  return fail(std::string(kUnknownFolderText) + ": " + kUnknownPath);
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dirs writes it.
std::optional<fs::path> xdg_documents(const fs::path& home) {
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // The key must open the line, so comments and other entries are passed over. The first match
    // decides: if its value is unusable, later lines are not tried.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) {
      std::string rest = v.substr(5);
      // The slash has to go, because joining home with an absolute path would discard home. With
      // home /home/u, "$HOME/Docs" gives /home/u/Docs, and "$HOME" alone gives /home/u.
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? home : home / rest;
    }
    if (!v.empty() && v.front() == '/') return fs::path(v);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> app_data_dir() {
  // An absolute XDG_DATA_HOME is enough on its own; HOME is only needed without it.
  if (auto d = absolute_env("XDG_DATA_HOME")) return *d / kAppIdentifier;
  auto home_r = home_dir();
  if (!home_r) return fail(std::move(home_r).error());
  fs::path home = std::move(*home_r);
  return home / ".local" / "share" / kAppIdentifier;
}

Result<fs::path> documents_dir() {
  // HOME is required here even when user-dirs.dirs names an absolute folder, since it is looked up
  // first.
  auto home_r = home_dir();
  if (!home_r) return fail(std::move(home_r).error());
  fs::path home = std::move(*home_r);
  if (auto d = xdg_documents(home)) return *d;
  return home / "Documents";
}

fs::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

Result<Folders> resolve_folders() {
  Folders f;
  auto f_app_data_r = app_data_dir();
  if (!f_app_data_r) return fail(std::move(f_app_data_r).error());
  f.app_data = std::move(*f_app_data_r);
  auto f_documents_r = documents_dir();
  if (!f_documents_r) return fail(std::move(f_documents_r).error());
  f.documents = std::move(*f_documents_r);
  f.temp = temp_dir();
  return f;
}

Status create_private_dir(const fs::path& dir) {
  auto refused = [&](int err) { return fail(folder_failure_text(dir.string(), err)); };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return refused(ec.value());
  // This stands before the chmod so that a plain file at this path does not have its mode changed.
  if (!fs::is_directory(dir, ec)) return refused(ENOTDIR);
  // An explicit chmod gives exactly 0700 whatever the umask was, and covers a folder that already
  // existed.
  if (::chmod(dir.c_str(), 0700) != 0) return refused(errno);
  // A folder kept read-only (by a mount or an owner that is not this user)
  // is told now, before anything is written into it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return refused(errno);
  return ok();
}

fs::path export_dir(const fs::path& documents) {
  fs::path target = documents / "Orvel";
  fs::path older = documents / "Corvantis";
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the new name counts as
  // present and stops the rename.
  bool target_exists = fs::exists(fs::symlink_status(target, ec));
  if (!target_exists && fs::is_directory(older, ec))
    fs::rename(older, target, ec);  // failure ignored
  return target;
}

}  // namespace orvel::platform
