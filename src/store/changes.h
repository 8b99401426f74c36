// How a template-made project differs from the template it was copied from:
// added, cancelled and renamed activities and every link that is not a plain
// template link. Read from the project's own rows; nothing is logged apart.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/project.h"

namespace orvel {

Result<ProjectChanges> list_project_changes(sql::Connection& db, std::int64_t project_id);

// The activities of the project that meet `condition`, in `seq` order. The
// condition is placed into the statement as it is: callers pass one of their
// own fixed texts, never user input.
Result<std::vector<ActivityChange>> activity_change_rows(sql::Connection& db,
                                                         std::int64_t project_id,
                                                         std::string_view condition);

}  // namespace orvel
