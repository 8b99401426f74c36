/*
 * Checks reachability on hand-built link maps, then on maps that relation_graph reads from the
 * fixture database. A loaded map is a snapshot, so the database test loads it again after changing
 * rows.
 */
#include "store/loop_check.h"

#include <gtest/gtest.h>

#include "store/edits_testing.h"

namespace orvel {
namespace {

using namespace testing_edits;

TEST(LoopCheck, ReachesFollowsLinksAndAnIdReachesItself) {
  LinkMap empty;
  EXPECT_TRUE(reaches(empty, "A", "A"));
  EXPECT_FALSE(reaches(empty, "A", "B"));

  LinkMap links{{"A", {"X"}}, {"X", {"B"}}, {"B", {"A"}}};  // a cycle must not hang
  EXPECT_TRUE(reaches(links, "A", "B"));
  EXPECT_TRUE(reaches(links, "B", "X"));
  EXPECT_FALSE(reaches(links, "A", "Z"));
}

TEST(LoopCheck, LongChainNeedsNoRecursion) {
  LinkMap links;
  const int n = 200000;
  // Each id links just to the next one, so the search goes 200000 links deep; one stack frame per
  // link could exhaust the stack.
  for (int i = 0; i < n; ++i) links["a" + std::to_string(i)].push_back("a" + std::to_string(i + 1));
  EXPECT_TRUE(reaches(links, "a0", "a" + std::to_string(n)));
}

TEST(LoopCheck, GraphHoldsEnabledLinksOfTheProjectOnly) {
  auto db = fixture_db();
  auto g = relation_graph(db, kProject);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(reaches(*g, "A000", "A999"));

  // Disabling A100 -> A200 cuts the chain; a cancelled activity does not.
  run(db, "UPDATE prj_relations SET disabled=1 WHERE seq=2");
  run(db, "UPDATE prj_activities SET cancelled=1 WHERE act_id='A300'");
  g = relation_graph(db, kProject);
  ASSERT_TRUE(g);
  EXPECT_FALSE(reaches(*g, "A000", "A200"));
  EXPECT_TRUE(reaches(*g, "A200", "A999"));

  // A project without links gives an empty map, not an error.
  auto other = relation_graph(db, 99);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace orvel
