// Activity display codes: read, replace and clear a project's renumbering.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvel {

struct AppState;

// Activity id -> display code.
Result<std::map<std::string, std::string>> act_codes(AppState& state, std::int64_t project_id);
// Replaces the project's codes; the change and its audit row are one
// transaction. Answers the number stored.
Result<std::uint64_t> set_act_codes(AppState& state, std::int64_t project_id,
                                    std::vector<std::pair<std::string, std::string>> codes);
// Removes the project's codes with their audit row; answers the number removed.
Result<std::uint64_t> clear_act_codes(AppState& state, std::int64_t project_id);

}  // namespace orvel
