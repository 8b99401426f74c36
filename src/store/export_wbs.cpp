/*
 * Turns a project's flat WBS rows into a depth-first list and rolls activity counts up through it.
 * load_export_wbs_tree reads the rows and passes them to wbs_tree_order, which derives each node's
 * level and dotted code from its parent's finished entry. The totals are then added in a backward
 * pass that relies on this order, in which a parent stands ahead of all its descendants.
 */
#include "store/export_wbs.h"

#include <algorithm>
#include <unordered_map>

namespace orvel {

std::vector<WbsNode> wbs_tree_order(const std::vector<WbsNode>& nodes) {
  std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
  std::vector<std::size_t> tops;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent_id)
      children[*nodes[i].parent_id].push_back(i);
    else
      tops.push_back(i);
  }
  // The id breaks ties because std::sort is not stable; without it, siblings with equal sort could
  // change places.
  auto by_sort = [&](std::size_t a, std::size_t b) {
    if (nodes[a].sort != nodes[b].sort) return nodes[a].sort < nodes[b].sort;
    return nodes[a].id < nodes[b].id;
  };
  std::sort(tops.begin(), tops.end(), by_sort);
  for (auto& [unused, list] : children) std::sort(list.begin(), list.end(), by_sort);

  std::vector<WbsNode> out;
  out.reserve(nodes.size());
  // Depth first, without recursion: a stack of (node, parent's position in out).
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> stack;
  // Pushed in reverse, since the stack hands back the last entry first: the lowest sort must be on
  // top.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.emplace_back(*it, std::nullopt);
  std::vector<bool> written(nodes.size(), false);
  while (!stack.empty()) {
    auto [i, parent] = stack.back();
    stack.pop_back();
    // Two rows with the same id would each push the same children; this keeps a position from
    // being written twice.
    if (written[i]) continue;
    written[i] = true;
    WbsNode node = nodes[i];
    // The parent is already in out, so its values are final: under "B" at level 0, code "D"
    // becomes "B.D" at level 1.
    node.level = parent ? out[*parent].level + 1 : 0;
    node.full_code = parent ? out[*parent].full_code + "." + node.code : node.code;
    const std::size_t at = out.size();
    out.push_back(std::move(node));
    auto kids = children.find(nodes[i].id);
    if (kids == children.end()) continue;
    for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it)
      stack.emplace_back(*it, at);
  }
  return out;
}

Result<std::vector<WbsNode>> load_export_wbs_tree(sql::Connection& db, std::int64_t project_id) {
  std::vector<WbsNode> nodes;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT w.id,w.parent_id,w.code,w.name,w.sort,"
                                   "(SELECT count(*) FROM prj_activities a WHERE "
                                   "a.project_id=w.project_id AND a.wbs_node=w.id) "
                                   "FROM prj_wbs w WHERE w.project_id=? ORDER BY w.id"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      WbsNode n;
      ORVEL_ASSIGN(n.id, r.i64(0));
      ORVEL_ASSIGN(n.parent_id, r.opt_i64(1));
      ORVEL_ASSIGN(n.code, r.text(2));
      ORVEL_ASSIGN(n.name, r.text(3));
      ORVEL_ASSIGN(n.sort, r.i64(4));
      ORVEL_ASSIGN(n.activities, r.i64(5));
      nodes.push_back(std::move(n));
      return ok();
    }));
  }
  std::vector<WbsNode> tree = wbs_tree_order(nodes);
  // Subtree totals: in tree order a node's subtree is the run of deeper
  // nodes right after it, so walking backwards adds each node to its parent.
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    at.emplace(tree[i].id, i);
    tree[i].total_activities = tree[i].activities;
  }
  // With own counts A=1, A.C=2 and A.C.X=3, X first raises C to 5, then C raises A to 6. Walking
  // forwards would give A only C's own 2.
  for (std::size_t i = tree.size(); i-- > 0;) {
    if (!tree[i].parent_id) continue;
    auto p = at.find(*tree[i].parent_id);
    if (p != at.end()) tree[p->second].total_activities += tree[i].total_activities;
  }
  return tree;
}

}  // namespace orvel
