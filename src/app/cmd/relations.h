// The commands that change one project's links by hand.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

// The answer's message shows the lag with its sign, and leaves it out when it is 0.
Result<EditResult> set_relation(AppState& state, std::int64_t project_id, std::string pred,
                                std::string succ, std::string kind, std::int64_t lag);
Result<EditResult> delete_relation(AppState& state, std::int64_t project_id, std::string pred,
                                   std::string succ);
// Open to kTemplateMade projects only; seq picks the change within the project.
Result<EditResult> revert_relation(AppState& state, std::int64_t project_id, std::int64_t seq);

}  // namespace orvel
