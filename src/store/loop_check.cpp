#include "store/loop_check.h"

#include <unordered_set>

namespace orvel {

Result<LinkMap> relation_graph(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(auto st,
               db.prepare("SELECT pred,succ FROM prj_relations WHERE project_id=? AND disabled=0"));
  ORVEL_TRY(st.bind_all(project_id));
  LinkMap links;
  for (;;) {
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) break;
    ORVEL_ASSIGN(std::string pred, st.text(0));
    ORVEL_ASSIGN(std::string succ, st.text(1));
    links[std::move(pred)].push_back(std::move(succ));
  }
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
    if (id == target) return true;
    if (!visited.insert(id).second) continue;
    auto it = links.find(id);
    if (it == links.end()) continue;
    for (const std::string& next : it->second) stack.push_back(next);
  }
  return false;
}

}  // namespace orvel
