/*
 * Loads a project's enabled relations as a map from each predecessor to its successors, and
 * answers whether one activity can be reached from another along them. The search works on the
 * loaded map alone and does not query the database.
 */
#include "store/loop_check.h"

#include <unordered_set>

namespace orvel {

Result<LinkMap> relation_graph(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT pred,succ FROM prj_relations WHERE project_id=? AND "
                                   "disabled=0",
                                   project_id));
  LinkMap links;
  links.reserve(1024);
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string pred, r.text(0));
    ORVEL_ASSIGN(std::string succ, r.text(1));
    links[std::move(pred)].push_back(std::move(succ));
    return ok();
  }));
  return links;
}

bool reaches(const LinkMap& links, std::string_view start, std::string_view target) {
  // Depth-first with an explicit stack: a long chain of links cannot
  // exhaust the call stack.
  std::vector<std::string_view> stack{start};
  std::unordered_set<std::string_view> visited;
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    // Tested before the links are looked up, so a start equal to the target counts as reached.
    if (id == target) return true;
    // Expanding each id once ends the search even when the links already form a loop.
    if (!visited.insert(id).second) continue;
    auto it = links.find(id);
    if (it == links.end()) continue;
    for (const std::string& next : it->second) stack.push_back(next);
  }
  return false;
}

}  // namespace orvel
