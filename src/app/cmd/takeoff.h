// The quantity take-off exchange: send a project to the take-off team as an
// .ohx file, and open a file from that team as the proposal for a new project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/payload/status.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

// The largest exchange file opened.
inline constexpr std::size_t kMaxHasrFile = 20'971'520;

// Recalculates the project and writes its exchange document to `path` (or to
// the place chosen in the save dialog; none when it is cancelled, with the
// recalculated results already stored). `now` is the calling computer's local
// time, digits with "-", ":" and "T" only. The written file replaces the one
// before only once it is whole. Answers the path written.
Result<std::optional<std::string>> hasr_send(AppHandle& app, AppState& state,
                                             std::int64_t project_id, std::string now,
                                             std::optional<std::string> path);

// Reads the exchange file at `path` (or the one chosen in the open dialog;
// none when it is cancelled) and answers its preview; nothing is stored.
Result<std::optional<HxOpenResult>> hasr_open(AppHandle& app, AppState& state,
                                              std::optional<std::string> path);

}  // namespace orvel
