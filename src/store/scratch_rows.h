// What the tracking view reads of a scratch project: its activities with the
// full code of their WBS node and their stored results, and its enabled
// links. Reads only; the caller has checked the project's kind.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/scratch.h"

namespace orvel {

// The project's activities grouped by WBS node in tree order (activities of
// a node missing from the tree last), by `seq` inside a node. `dur` is the
// stored duration without its fraction; the result fields are absent for an
// activity with no stored result.
Result<std::vector<ScratchActivityRow>> list_scratch_activities(sql::Connection& db,
                                                                std::int64_t project_id);

// The project's enabled relations in `seq` order, kinds as stored.
Result<std::vector<ScratchRelation>> list_scratch_relations(sql::Connection& db,
                                                            std::int64_t project_id);

}  // namespace orvel
