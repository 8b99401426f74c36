// The WBS tree of a project built from scratch (table prj_wbs): nodes with a
// short code and a name, under a parent or at the top, in the user's order.
//
// Invariants the changing operations keep: a code is 1 to 20 characters
// without "." and unique among its siblings compared in lower case; a name is
// 1 to 200 characters; no node is its own ancestor; the siblings of every
// level they touch carry sort values 0..n-1 in their order (sort, then id).
//
// Stored trees may still be damaged (a project file sets parents as it finds
// them): every walk here ends on a parent loop, and a node that cannot be
// reached from the top is simply not listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/scratch.h"

namespace orvel {

inline constexpr std::size_t kWbsCodeMaxChars = 20;
inline constexpr std::size_t kWbsNameMaxChars = 200;

// Adds a node last among its siblings; a missing or blank code is chosen:
// the largest sibling code that reads as a 64-bit number, plus one (1 when
// none does). Returns the new id.
Result<std::int64_t> insert_wbs_node(sql::Connection& db, std::int64_t project_id,
                                     std::optional<std::int64_t> parent, std::string_view name,
                                     const std::optional<std::string>& code);

// New name and code of a node; the code must be free among its siblings.
Status update_wbs_node(sql::Connection& db, std::int64_t project_id, std::int64_t node_id,
                       std::string_view name, std::string_view code);

// Moves a node under a new parent (none: the top) at position `index` among
// the new siblings (past the end: last), never into its own branch.
Status move_wbs_node(sql::Connection& db, std::int64_t project_id, std::int64_t node_id,
                     std::optional<std::int64_t> parent, std::uint64_t index);

// The node with every node below it, and the activities hanging in them.
Result<WbsDeleteInfo> count_subtree_activities(sql::Connection& db, std::int64_t project_id,
                                               std::int64_t node_id);

// Deletes a node's branch with its activities and their links, progress,
// display codes and stored results, and clears payment triggers naming
// them; refused when the branch's activity count is no longer `confirmed`.
// One transaction, the renumbering of the level it leaves included.
Result<WbsDeleteInfo> delete_wbs_subtree(sql::Connection& db, std::int64_t project_id,
                                         std::int64_t node_id, std::int64_t confirmed);

// The nodes in tree order (each followed by its whole branch, siblings by
// sort then id) with full codes, levels and activity counts. Does not look
// at the project's kind.
Result<std::vector<WbsNode>> list_wbs_tree(sql::Connection& db, std::int64_t project_id);

// The same walk over nodes already read (any order): `full_code` and
// `level` filled in, other fields as given. Linear apart from one sort.
std::vector<WbsNode> wbs_tree_order(const std::vector<WbsNode>& nodes);

// The code the system gives a node added among siblings with these codes.
std::string next_wbs_code(const std::vector<std::string>& sibling_codes);

}  // namespace orvel
