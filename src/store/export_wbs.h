// The WBS tree of a scratch project as the exports walk it: top nodes first,
// each node followed by its whole subtree, siblings by `sort` then `id`.
// A node whose parent is not in the list (or that sits in a parent loop) is
// never reached and is left out, so a damaged tree cannot make a walk loop.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/scratch.h"

namespace orvel {

// The nodes in tree order with `full_code` ("A.B.C") and `level` (0 at the
// top) filled in; `activities` and `total_activities` are kept as given.
std::vector<WbsNode> wbs_tree_order(const std::vector<WbsNode>& nodes);

// The project's nodes in tree order with their own and their subtree's
// activity counts.
Result<std::vector<WbsNode>> load_export_wbs_tree(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
