// This computer's identity for files issued to one computer (administrator
// reset files): 32 lower-case hexadecimal digits derived from the machine id
// with a keyed hash, so the machine id itself never leaves the computer and
// other programs' identities of the same computer cannot be linked to it.
//
// It is the value that `systemd-id128 machine-id -a <kDeviceAppId>`
// prints, so an office can read it to the maker without this program.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/machine_id.h"

namespace orvel {

// The application id that keys the derivation (fixed for this program).
inline constexpr std::string_view kDeviceAppId = "97dc763256c240ad98ba4c0325d035b9";

// HMAC-SHA256 keyed by the machine id over the application id, its first 16
// bytes marked as a version-4 UUID, written as 32 lower-case hex digits.
std::string device_identity(const platform::MachineId& machine_id);

// This computer's identity, from /etc/machine-id; fails with the platform's
// text when that cannot be read.
Result<std::string> this_device_identity();

// Whether the `machine` value of a file names the computer whose identity is
// THIS_DEVICE: the same 32 hexadecimal digits, case aside, white space around
// them allowed.
bool names_this_device(std::string_view machine, std::string_view this_device);

// Whether a `machine` value has the form of an identity at all.
bool is_device_identity(std::string_view machine);

}  // namespace orvel
