/*
 * Keeps the list of paired devices in a setting and a copy, with opened keys, in memory. Reads
 * come from the copy when it belongs to the same state; otherwise they load the setting and fill
 * the copy. Changes run one at a time on a private list, which is written to the setting before
 * the copy is replaced. The lock on the copy is not held while the database is locked.
 */
#include "app/net/server/devices.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/state.h"
#include "core/base64.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "platform/secret.h"
#include "store/settings.h"

namespace orvel::net {
namespace {

constexpr const char* kSetting = "net_devices";

struct Cache {
  const AppState* owner = nullptr;  // the state whose database the list came from
  std::vector<PairedDevice> list;
};

PoisonableLock<Cache>& cache() {
  static PoisonableLock<Cache> c;
  return c;
}

// Serialises every read-change-write of the list.
std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

// Gives an empty key when the Base64, the unprotecting or the 32-byte length fails; load keeps the
// device in the list all the same.
std::string open_key(const Device& d) {
  auto protected_key = base64_decode(d.key);
  if (!protected_key) return {};
  auto key = platform::unprotect_secret(*protected_key);
  return key && key->size() == 32 ? std::move(*key) : std::string();
}

std::vector<PairedDevice> load(AppState& state) {
  std::optional<std::string> text;
  {
    auto db = state.db.lock();
    if (!db) return {};
    auto value = get_setting(**db, kSetting);
    if (!value || !*value) return {};
    text = std::move(**value);
  }
  auto devices = json::from_text<std::vector<Device>>(*text);
  if (!devices) return {};
  std::vector<PairedDevice> out;
  out.reserve(devices->size());
  for (Device& d : *devices) {
    std::string key = open_key(d);
    out.push_back({std::move(d), std::move(key)});
  }
  return out;
}

Status store(AppState& state, const std::vector<PairedDevice>& list) {
  std::vector<Device> stored;
  stored.reserve(list.size());
  for (const PairedDevice& d : list) stored.push_back(d.stored);
  const std::string text = json::to_text(stored);
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    // A failure here returns before the cache is touched, so memory does not get ahead of the
    // setting.
    ORVEL_TRY(set_setting(*db, kSetting, text));
  }
  ORVEL_ASSIGN(auto c, cache().lock());
  *c = Cache{&state, list};
  return ok();
}

}  // namespace

std::vector<PairedDevice> read_devices(AppState& state) {
  if (auto c = cache().lock(); c && (*c)->owner == &state) return (*c)->list;
  std::vector<PairedDevice> list = load(state);
  if (auto c = cache().lock()) **c = Cache{&state, list};
  return list;
}

std::optional<std::string> device_key(AppState& state, std::string_view id) {
  for (PairedDevice& d : read_devices(state)) {
    if (d.stored.id != id) continue;
    // The first match decides: if its key did not open, a later entry with the same id is not
    // tried.
    if (d.key.size() != 32) return std::nullopt;
    // The list is this call's own copy, so moving the key out leaves the cache whole.
    return std::move(d.key);
  }
  return std::nullopt;
}

Status update_devices(AppState& state,
                      const std::function<Status(std::vector<PairedDevice>&)>& change) {
  std::lock_guard guard(update_mutex());
  std::vector<PairedDevice> list = read_devices(state);
  ORVEL_TRY(change(list));
  return store(state, list);
}

void forget_cached_devices() {
  if (auto c = cache().lock()) **c = Cache{};
}

Result<std::string> protect_device_key(std::string_view key) {
  ORVEL_ASSIGN(std::string sealed, platform::protect_secret(key));
  return base64_encode(sealed);
}

}  // namespace orvel::net
