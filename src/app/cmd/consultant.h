// The consultant's programme of a project: import it from a Primavera XER,
// MS Project XML or Excel file, read it back for the comparison, clear it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/types/consultant.h"

namespace orvel {

struct AppState;
class AppHandle;

// The largest programme file read: a bound on what one import may cost.
inline constexpr std::size_t kMaxConsultantFile = 64u << 20;

// The stored programme of the project, or none.
Result<std::optional<ConsultantSchedule>> consultant_get(AppState& state, std::int64_t project_id);

// Reads the file at `path` (or the one chosen in the open dialog; none when
// it is cancelled) and stores it as the project's programme, replacing the
// one before. The file is read and parsed before the database is locked; a
// refused file leaves the stored programme as it was. Writers only: the
// programme is shared project data.
Result<std::optional<ConsultantSchedule>> consultant_open(AppHandle& app, AppState& state,
                                                          std::int64_t project_id,
                                                          std::optional<std::string> path);

// Removes the project's programme.
Status consultant_clear(AppState& state, std::int64_t project_id);

}  // namespace orvel
