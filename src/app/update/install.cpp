/*
 * Turns a package in the update folder into a running installer. install_update_with reaches its
 * folders, key, process start and exit through InstallEnv, which program_install_env fills for the
 * real program. Its steps return early on failure, so the start comes only after the copy has
 * matched the manifest, and the exit only after a successful start.
 */
#include "app/update/install.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app/dispatch/gates.h"
#include "app/state.h"
#include "app/update/update_check.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "store/audit.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Whether PATH lies inside FOLDER, component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/home/username" is not inside "/home/user".
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::string install_scope(std::string_view program, const std::optional<std::string>& home) {
  if (program.empty() || !home || home->empty() || home->front() != '/') return "/AllUsers";
  // Normalising works on the text alone: "/home/user/../x/orvel" becomes "/home/x/orvel" and so
  // falls outside, while symbolic links are not followed.
  const fs::path folder = fs::path(*home).lexically_normal();
  return inside(fs::path(program).lexically_normal(), folder) ? "/CurrentUser" : "/AllUsers";
}

std::string installer_copy_name(std::string_view version) {
  return "Orvel_update_" + std::string(version) + ".exe";
}

Result<std::string> install_update_with(AppState& state, const InstallEnv& env) {
  // An earlier check is not trusted: the folder is looked at again.
  FoundUpdate scan = find_update(env.update_dir, env.current_version, env.key);
  if (!scan.found) return fail(std::string(kNoValidUpdate));
  // Refers into scan, which must therefore live until the return.
  const UpdateManifest& m = *scan.found;

  auto folder = platform::make_private_dir(env.temp_root, "orvel_update_");
  if (!folder) return fail(std::string(kInstallerPrepareFailed) + folder.error());
  const fs::path copy = *folder / installer_copy_name(m.version);
  std::error_code ec;
  if (Status copied = platform::copy_to_new_file(env.update_dir / m.setup, copy, 0700); !copied) {
    // The error_code form does not throw when the clean-up fails, so the copy's error still
    // reaches the user.
    fs::remove_all(*folder, ec);
    return fail(std::string(kInstallerPrepareFailed) + copied.error());
  }
  // The copy is hashed, not the source, because the file in the update folder may change after the
  // scan; the bytes checked are those of the file started.
  ORVEL_ASSIGN(FileDigest digest, hash_file_sha256(copy));
  if (!matches_manifest(digest, m)) {
    fs::remove_all(*folder, ec);
    return fail(std::string(kInstallerChanged));
  }

  // Written before the start, so an entry records an attempt and stays even when the start fails.
  // Without a signed-in user the step is skipped.
  if (Result<User> user = current_user(state)) {
    ORVEL_ASSIGN(auto db, state.db.lock());
    // A failed audit write does not stop the update.
    (void)audit(*db, user->id, "self_update", "app", m.version, env.current_version);
  }

  const std::vector<std::string> args = {"/P", "/UPDATE", "/R",
                                         install_scope(env.program_path, env.home)};
  if (Status started = env.start(copy.string(), args); !started) {
    return fail(std::string(kInstallerStartFailed) + started.error());
  }
  env.exit_soon();
  return m.version;
}

InstallEnv program_install_env(AppHandle& app) {
  InstallEnv env;
  env.update_dir = update_dir();
  env.key = load_update_public_key();
  env.current_version = kAppVersion;
  env.temp_root = platform::temp_dir();
  std::error_code ec;
  // On an error the path is empty, which install_scope answers with "/AllUsers".
  env.program_path = fs::read_symlink("/proc/self/exe", ec).string();
  if (const char* home = std::getenv("HOME")) env.home = home;
  env.start = [](const std::string& program, const std::vector<std::string>& args) -> Status {
    auto pid = platform::start_process(program, args, {.own_group = true, .quiet = true});
    if (!pid) return fail(pid.error());
    // Nobody waits for the installer, so its exit status is collected in the background and leaves
    // no zombie process.
    platform::reap_in_background(*pid);
    return ok();
  };
  // The detached thread lets the call return its result before the program ends. It holds app by
  // reference, so app must outlive the delay.
  env.exit_soon = [&app] {
    std::thread([&app] {
      std::this_thread::sleep_for(kExitDelay);
      app.exit(0);
    }).detach();
  };
  return env;
}

}  // namespace orvel
