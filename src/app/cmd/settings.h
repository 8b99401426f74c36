// The settings, logo and system commands: the office-wide settings, the
// company logo, the text encoding of this computer, and the three that hand
// something to the desktop (a chat share link, a file shown in its folder,
// the backup folder).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "store/types/user.h"

namespace orvel {

struct AppState;
class AppHandle;

Result<AppSettings> get_app_settings(AppState& state);
Result<AppSettings> save_app_settings(AppState& state, AppSettings settings);
Result<std::optional<std::string>> get_company_logo(AppState& state);
Status set_company_logo(AppState& state, std::optional<std::string> data_url);
// "utf8" when the locale's character set is UTF-8, else "1256".
std::string system_encoding();
Status open_whatsapp(AppHandle& app, AppState& state, std::string text);
Status reveal(AppHandle& app, std::string path);
Status open_backup_dir(AppHandle& app);

}  // namespace orvel
