// The office network's commands: the main device's administration (server
// switch and status, pairing code, paired computers), the linking of this
// computer and its remote sign-in and calls, discovery, and the shared
// change revision. All run only on the computer whose page calls them,
// except `sync_rev`, which a linked computer reads from its main device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload/network.h"
#include "core/json/value.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

inline constexpr std::string_view kStartMainFirst = "شغّل «الجهاز الرئيسي» الأول";
inline constexpr std::string_view kNoSuchDevice = "الجهاز مش موجود";
inline constexpr std::string_view kLinkedCannotServe =
    "الجهاز ده متصل بجهاز رئيسي — مينفعش يبقى رئيسي هو كمان";

Result<PairCode> net_pair_code(AppState& state);
Result<std::vector<DeviceInfo>> net_devices(AppState& state);
Status net_device_revoke(AppState& state, std::string id);
Result<OfficeServerStatus> net_server_enable(AppHandle& app, AppState& state, bool on);
Result<OfficeServerStatus> net_server_status(AppState& state);
Status sync_touch(AppState& state, std::string cmd);
json::Value sync_rev();

// The network steps of start-up, in order: the client link from its file
// (and the gates' view of the remote user), then the office server when the
// setting asks for it. Failures are not reported.
void start_network(AppHandle& app);
// Ends the office server and its threads before the state goes away.
void stop_network();

}  // namespace orvel
