// The loop check of a project's logic links: before a link pred -> succ is
// added or brought back, ask whether succ already reaches pred. The test is
// structural: every enabled link counts, over all villa models at once, and
// cancelled activities are not bypassed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// For each activity that is the predecessor of an enabled link, its
// successors in the order the database returned the rows.
using LinkMap =
    std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

// The enabled links of the project.
Result<LinkMap> relation_graph(sql::Connection& db, std::int64_t project_id);

// Whether `target` can be reached from `start` by following links; an id
// reaches itself.
bool reaches(const LinkMap& links, std::string_view start, std::string_view target);

}  // namespace orvel
