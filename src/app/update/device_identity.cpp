/*
 * Derives this computer's identity from its machine id and matches it against identities named in
 * files. device_identity does the hashing; both matching functions go through normalised, so case
 * and surrounding white space do not count and a malformed value matches nothing, not even an
 * equal one.
 */
#include "app/update/device_identity.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/text.h"
#include "core/unicode.h"

namespace orvel {
namespace {

// The identity in lower case, or nothing when it is not 32 hex digits.
std::optional<std::string> normalised(std::string_view machine) {
  machine = trim(machine);
  // The dashed UUID spelling has 36 characters and is refused here.
  if (machine.size() != 32 || !hex_decode(machine)) return std::nullopt;
  std::string out(machine);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

std::string device_identity(const platform::MachineId& machine_id) {
  const std::string app_id = *hex_decode(kDeviceAppId);
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  // HMAC-SHA256 is plain computation: it needs no library set-up.
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, machine_id.data(), machine_id.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(app_id.data()),
                                app_id.size());
  crypto_auth_hmacsha256_final(&st, mac.data());
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10: 0xA7 turns into 0x47, and 0xF0 into 0xB0.
  mac[6] = (mac[6] & 0x0F) | 0x40;
  mac[8] = (mac[8] & 0x3F) | 0x80;
  return hex_lower(std::span<const std::uint8_t>(mac.data(), 16));
}

Result<std::string> this_device_identity() {
  ORVEL_ASSIGN(platform::MachineId id, platform::read_machine_id());
  return device_identity(id);
}

bool is_device_identity(std::string_view machine) { return normalised(machine).has_value(); }

bool names_this_device(std::string_view machine, std::string_view this_device) {
  auto a = normalised(machine);
  auto b = normalised(this_device);
  return a && b && *a == *b;
}

}  // namespace orvel
