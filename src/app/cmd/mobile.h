// The phone commands: pairing a phone by a QR link, switching the site
// server on and off and its status, the paired phones and revoking one, and
// the office's view of the updates phones sent: the list, taking one back
// and reading one stored photo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload/network.h"
#include "core/result.h"
#include "store/types/mobile.h"

namespace orvel {

struct AppState;
class AppHandle;

inline constexpr std::string_view kNoNetwork =
    "الجهاز مش متوصل بشبكة — وصّل الكمبيوتر بواي فاي المكتب الأول";
inline constexpr std::string_view kBadPhotoName = "اسم صورة غلط";

Result<MobilePairResult> mobile_pair(AppHandle& app, AppState& state, std::string name);
Result<SiteServerStatus> mobile_enable(AppHandle& app, AppState& state, bool on);
Result<SiteServerStatus> mobile_status(AppState& state);
Result<std::vector<MobileDevice>> mobile_devices(AppState& state);
Status mobile_revoke(AppState& state, std::int64_t id);
Result<std::vector<SiteUpdateRow>> site_updates_list(AppState& state,
                                                     std::optional<std::int64_t> project_id,
                                                     std::optional<std::int64_t> limit);
Status site_revert(AppState& state, std::string uid);
Result<std::string> site_photo(AppHandle& app, AppState& state, std::int64_t project_id,
                               std::string name);

// The photo name rule: ASCII letters, digits, "-", "." and "_", no "..".
bool valid_photo_name(std::string_view name);

}  // namespace orvel
