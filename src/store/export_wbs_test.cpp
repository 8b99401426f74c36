#include "store/export_wbs.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

WbsNode node(std::int64_t id, std::optional<std::int64_t> parent, std::string code,
             std::int64_t sort) {
  WbsNode n;
  n.id = id;
  n.parent_id = parent;
  n.code = std::move(code);
  n.sort = sort;
  return n;
}

TEST(ExportWbs, TreeOrderCodesAndLevels) {
  // A (sort 2) with child C, B (sort 1), D and E with equal sort under B, a
  // node in a loop with itself and one whose parent is missing.
  const std::vector<WbsNode> nodes = {node(1, std::nullopt, "A", 2),
                                      node(2, std::nullopt, "B", 1),
                                      node(3, 1, "C", 1),
                                      node(5, 2, "E", 0),
                                      node(4, 2, "D", 0),
                                      node(6, 6, "L", 0),
                                      node(7, 99, "M", 0)};
  std::vector<std::string> got;
  for (const WbsNode& n : wbs_tree_order(nodes))
    got.push_back(n.full_code + "@" + std::to_string(n.level));
  EXPECT_EQ(got, (std::vector<std::string>{"B@0", "B.D@1", "B.E@1", "A@0", "A.C@1"}));
}

}  // namespace
}  // namespace orvel
