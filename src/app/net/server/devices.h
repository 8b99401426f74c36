// The paired office computers, stored as a JSON array of `Device` under the
// setting "net_devices" with a cache in memory. A device key is never stored
// in clear: its `key` member holds the Base64 text of the key protected for
// the current user of this computer (platform/secret.h), so a backup or a
// copied database carries no usable key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload/network.h"
#include "core/result.h"

namespace orvel {
struct AppState;
}

namespace orvel::net {

struct PairedDevice {
  Device stored;    // as kept in the setting, the protected key included
  std::string key;  // the 32-byte key; empty when it cannot be opened here
};

// The list in pairing order; empty when the setting is missing, unreadable
// or not a list of devices. Cached after the first read.
std::vector<PairedDevice> read_devices(AppState& state);

// The key of the first device with this id (exact bytes), when it opens.
std::optional<std::string> device_key(AppState& state, std::string_view id);

// One read-change-write of the list, under the list's own lock so that
// concurrent changes never lose each other; CHANGE's error leaves the list
// as it was. The cache follows the stored list.
Status update_devices(AppState& state,
                      const std::function<Status(std::vector<PairedDevice>&)>& change);

// Drops the cached list, for when the state it was read from goes away.
void forget_cached_devices();

// The stored form of a new device's key.
Result<std::string> protect_device_key(std::string_view key);

}  // namespace orvel::net
