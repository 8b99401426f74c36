// Installing an update: the update folder is checked afresh, the installer
// of the package found is copied into a private folder of its own (mode
// 0700, nobody else can swap it), the copy is proven to be what the signed
// package describes, the step is audited, the copy (never the file in the
// shared folder) is started with the update switches, and the program ends
// with exit code 0 shortly after.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/public_key.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

inline constexpr std::string_view kNoValidUpdate = "لا يوجد تحديث صالح في المجلد";
inline constexpr std::string_view kInstallerPrepareFailed = "تعذّر تجهيز المثبّت: ";
inline constexpr std::string_view kInstallerChanged =
    "ملف المثبّت تغيّر أثناء التجهيز — أعد المحاولة";
inline constexpr std::string_view kInstallerStartFailed = "تعذّر تشغيل المثبّت: ";

// How long the program lives on after the installer started.
inline constexpr std::chrono::milliseconds kExitDelay{800};

// What installing needs from outside, so tests can stand in for each part.
struct InstallEnv {
  std::filesystem::path update_dir;
  PublicKey key{};
  std::string current_version;
  std::filesystem::path temp_root;  // where the private folder is made
  std::string program_path;         // this program's own file
  std::optional<std::string> home;  // the user's home folder
  // Starts the installer copy with its arguments, not awaited.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> start;
  // Ends the program with exit code 0 after kExitDelay, from another thread.
  std::function<void()> exit_soon;
};

// "/CurrentUser" when PROGRAM lies inside HOME (compared component by
// component), else "/AllUsers", also when either is unknown.
std::string install_scope(std::string_view program, const std::optional<std::string>& home);

// The installer copy's name inside the private folder.
std::string installer_copy_name(std::string_view version);

// Installs the newest acceptable package of ENV's folder; the version started.
Result<std::string> install_update_with(AppState& state, const InstallEnv& env);

// The environment of the running program: $ORVEL_UPDATE_DIR, the built-in
// key, the temporary folder, /proc/self/exe, $HOME, posix_spawn and the
// application's exit.
InstallEnv program_install_env(AppHandle& app);

}  // namespace orvel
