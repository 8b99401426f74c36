// This computer's machine id: the 128-bit value that the system writes once
// at installation into /etc/machine-id as 32 lower-case hexadecimal digits.
// It is the same on every start and for every user of the computer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace orvel::platform {

using MachineId = std::array<std::uint8_t, 16>;

inline constexpr const char* kMachineIdPath = "/etc/machine-id";

// Reads the id from PATH: 32 hexadecimal digits, a line end allowed after
// them. A missing, unreadable or malformed file fails with kMachineIdUnreadable.
Result<MachineId> read_machine_id(const std::filesystem::path& path = kMachineIdPath);

inline constexpr const char* kMachineIdUnreadable = "تعذّرت قراءة هوية هذا الجهاز (/etc/machine-id)";

}  // namespace orvel::platform
