/*
 * Runs the WBS operations against a test database and checks the stored rows as well as the
 * returned values. The fixture's two helpers turn a level or the whole tree into short strings, so
 * one comparison covers order, numbering and totals. Refusals are checked by their exact text and
 * in several places by comparing a dump of the database before and after. Damaged trees and
 * template projects are made on purpose, as the operations themselves do not produce them.
 */
#include "store/wbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/scratch_testing.h"

namespace orvel {
namespace {

using testing_support::ScratchDb;

// Both helpers read the database anew on each call, so they show what was stored and not what an
// operation returned.
class Wbs : public ScratchDb {
 protected:
  // "code@sort" of one level, in its order.
  std::string level(std::optional<std::int64_t> parent) {
    // Reads prj_wbs directly rather than through list_wbs_tree, so a wrong sort value shows up
    // even when the order comes out right.
    auto st = sql::query(db,
                         "SELECT code, sort FROM prj_wbs WHERE project_id=? AND parent_id IS ? "
                         "ORDER BY sort, id",
                         project, parent);
    EXPECT_TRUE(st) << st.error();
    std::string out;
    EXPECT_TRUE(sql::each_row(*st, [&](const sql::Statement& r) -> Status {
      out += (out.empty() ? "" : " ") + *r.text(0) + "@" + std::to_string(*r.i64(1));
      return ok();
    }));
    return out;
  }

  // One string per node as "full code@level:own activities/activities of the branch".
  std::vector<std::string> listed() {
    auto tree = list_wbs_tree(db, project);
    EXPECT_TRUE(tree) << tree.error();
    std::vector<std::string> out;
    // A failed read has already been reported above; the empty list then lets the test go on to
    // its comparison.
    for (const WbsNode& n : tree.value_or(std::vector<WbsNode>{}))
      out.push_back(n.full_code + "@" + std::to_string(n.level) + ":" +
                    std::to_string(n.activities) + "/" + std::to_string(n.total_activities));
    return out;
  }
};

// Covers signs, leading zeros, text and both sides of the 64-bit limit. "01" reads as 1, and "1e3"
// and "2.0" are not whole numbers, so they are passed over.
TEST(WbsCodes, TheSystemsCodeIsOnePastTheLargestNumber) {
  const struct {
    std::vector<std::string> siblings;
    std::string code;
  } cases[] = {
      {{}, "1"},
      {{"1", "2", "A"}, "3"},
      {{"01", "7"}, "8"},
      {{"A", "B"}, "1"},
      {{"+5", "-3", "x7"}, "6"},
      {{"-5"}, "-4"},
      {{"+", "-", "1e3", "2.0"}, "1"},
      {{"99999999999999999999"}, "1"},  // beyond 64 bits: not a number
      // The largest 64-bit number: the next code is written, never wrapped.
      {{"9223372036854775807"}, "9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_wbs_code(c.siblings), c.code) << c.siblings.size();
}

TEST_F(Wbs, AddsNodesWithChosenAndGivenCodes) {
  node(std::nullopt, "أ");
  node(std::nullopt, "ب");
  node(std::nullopt, "ج", "   ");  // blank: the system chooses
  // The chosen codes count from 1 while the sort values count from 0.
  EXPECT_EQ(level(std::nullopt), "1@0 2@1 3@2");

  const std::int64_t parent = node(std::nullopt, "د", "D");
  node(parent, "x", "A");
  node(parent, "y", "B");
  node(parent, "z");
  // A and B do not read as numbers, so the chosen code is 1 although the node is third.
  EXPECT_EQ(level(parent), "A@0 B@1 1@2");

  // Codes compare without case at one level only.
  EXPECT_EQ(error_of(insert_wbs_node(db, project, parent, "w", "a")),
            "الكود «a» مستخدم في نفس المستوى");
  // The same code is free at the top: the A it resembles lies under D.
  EXPECT_TRUE(insert_wbs_node(db, project, std::nullopt, "w", "a"));
  // A parent that does not exist is reported with the same text as a missing node.
  EXPECT_EQ(error_of(insert_wbs_node(db, project, 9999, "w", "q")), "عنصر WBS غير موجود");
}

TEST_F(Wbs, NamesAndCodesAreChecked) {
  const std::int64_t a = node(std::nullopt, "أ", "A");
  // Twenty Arabic letters take 40 bytes in UTF-8, so this code passes only if the limit counts
  // characters and not bytes.
  const std::string arabic20 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "ك";
    return s;
  }();
  const struct {
    std::string name, code, error;
  } cases[] = {
      {"  ", "A", "اسم عنصر WBS مطلوب"},
      {std::string(201, 'n'), "A", "اسم عنصر WBS أطول من 200 حرفاً"},
      {"n", " ", "كود عنصر WBS مطلوب"},
      {"n", "1.2", "كود عنصر WBS لا يحتوي على نقطة — النقطة تُضاف تلقائياً بين المستويات"},
      {"n", std::string(21, 'c'), "كود عنصر WBS أطول من 20 حرفاً"},
      {std::string(200, 'n'), std::string(20, 'c'), ""},
      {"  اسم  ", arabic20, ""},
      {"n", " A ", ""},  // its own code: no clash with itself
  };
  // The cases run in order on the same node, and the accepted ones are really stored; an empty
  // error text stands for success.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(update_wbs_node(db, project, a, c.name, c.code)), c.error)
        << c.name.size() << " " << c.code;
  }
  // Shows the last accepted case, with the spaces around the code trimmed off. The refused cases
  // left no trace.
  auto row = sql::query_row(db, "SELECT name, code FROM prj_wbs WHERE id=?", a);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->text(0), "n");
  EXPECT_EQ(*row->text(1), "A");
  // Adding a node goes through the same code check as editing one.
  EXPECT_EQ(error_of(insert_wbs_node(db, project, std::nullopt, "n", "1.2")),
            "كود عنصر WBS لا يحتوي على نقطة — النقطة تُضاف تلقائياً بين المستويات");
  EXPECT_EQ(error_of(update_wbs_node(db, project, 4242, "n", "Q")), "عنصر WBS غير موجود");
}

// The second node gets a code that no longer reads as a 64-bit number, so for the third the
// largest is still the first one's.
TEST_F(Wbs, TheCodeAfterTheLargestNumberNeverRepeats) {
  node(std::nullopt, "أ", "9223372036854775807");
  const std::int64_t next = node(std::nullopt, "ب");
  auto code = sql::query_row(db, "SELECT code FROM prj_wbs WHERE id=?", next);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code->text(0), "9223372036854775808");
  // The same choice again would repeat a code: refused, nothing written.
  const std::string before = testing::database_dump(db);
  EXPECT_EQ(error_of(insert_wbs_node(db, project, std::nullopt, "ج", std::nullopt)),
            "الكود «9223372036854775808» مستخدم في نفس المستوى");
  // The refusal comes from the uniqueness check, which runs before the insert.
  EXPECT_EQ(testing::database_dump(db), before);
}

TEST_F(Wbs, MovesReorderAndCloseGaps) {
  const std::int64_t first = node(std::nullopt, "1", "F");
  const std::int64_t second = node(std::nullopt, "2", "S");
  const std::int64_t third = node(std::nullopt, "3", "T");
  // Place 0 among the other two, F and S.
  ASSERT_TRUE(move_wbs_node(db, project, third, std::nullopt, 0));
  EXPECT_EQ(level(std::nullopt), "T@0 F@1 S@2");
  // Far past the end means last, not an error.
  ASSERT_TRUE(move_wbs_node(db, project, third, std::nullopt, 99));
  EXPECT_EQ(level(std::nullopt), "F@0 S@1 T@2");

  const std::int64_t child = node(first, "c", "C");
  const std::int64_t grandchild = node(child, "g", "G");
  // A node may not go under its child, itself or a deeper descendant; the three refusals here
  // cover each distance.
  EXPECT_EQ(error_of(move_wbs_node(db, project, first, child, 0)),
            "لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");
  EXPECT_EQ(error_of(move_wbs_node(db, project, first, first, 0)),
            "لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");
  EXPECT_EQ(error_of(move_wbs_node(db, project, first, grandchild, 0)),
            "لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");

  // Under another parent: the old level closes its gap, the code is checked
  // against the new level only.
  ASSERT_TRUE(move_wbs_node(db, project, second, first, 0));
  // S left the middle of the top level, so T moves up from 2 to 1, while C makes room for S in the
  // new level.
  EXPECT_EQ(level(std::nullopt), "F@0 T@1");
  EXPECT_EQ(level(first), "S@0 C@1");
  // The new child's lower-case c is enough to block C, as codes are compared in lower case.
  node(third, "t", "c");
  EXPECT_EQ(error_of(move_wbs_node(db, project, child, third, 0)),
            "الكود «C» مستخدم في نفس المستوى");
  // To the top level.
  ASSERT_TRUE(move_wbs_node(db, project, grandchild, std::nullopt, 1));
  // Place 1 among F and T puts G between them.
  EXPECT_EQ(level(std::nullopt), "F@0 G@1 T@2");
}

TEST_F(Wbs, ListsTheTreeWithFullCodesAndTotals) {
  const std::int64_t a = node(std::nullopt, "A", "1");
  const std::int64_t b = node(a, "B", "2");
  const std::int64_t c = node(b, "C", "x");
  node(std::nullopt, "D", "3");
  activity("A1", a, 1);
  activity("C1", c, 1);
  activity("C2", c, 1);
  // The two activities of C count in B and A as well: B has 0 of its own and 2 in all, A has 1 of
  // its own and 3 in all. D has a zero total, not a missing one.
  EXPECT_EQ(listed(), (std::vector<std::string>{"1@0:1/3", "1.2@1:0/2", "1.2.x@2:2/2", "3@0:0/0"}));
}

// Works on nodes in memory, which allows loops and missing parents without a database.
TEST(WbsTreeOrder, ANodeOutsideTheTreeIsLeftOut) {
  auto node = [](std::int64_t id, std::optional<std::int64_t> parent, std::string code,
                 std::int64_t sort) {
    WbsNode n;
    n.id = id;
    n.parent_id = parent;
    n.code = std::move(code);
    n.sort = sort;
    return n;
  };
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
  // B comes before A by its sort value although A is given first. D and E share sort 0, so the
  // lower id, 4, goes first. Nodes 6 and 7 have a parent set, so they are not taken for top nodes
  // and never appear.
  EXPECT_EQ(got, (std::vector<std::string>{"B@0", "B.D@1", "B.E@1", "A@0", "A.C@1"}));
}

// K and L stay so that the test sees the kept rows too; the links cross the edge of the branch in
// both directions and also run inside it.
TEST_F(Wbs, CountsAndDeletesABranchWithEverythingInIt) {
  const std::int64_t keep = node(std::nullopt, "K", "K");
  const std::int64_t gone = node(std::nullopt, "G", "G");
  const std::int64_t last = node(std::nullopt, "L", "L");
  const std::int64_t child = node(gone, "c", "1");
  node(child, "leaf", "1");
  activity("K1", keep, 2);
  activity("K2", keep, 2);
  activity("G1", gone, 2);
  activity("C1", child, 3);
  link("K1", "G1");
  link("C1", "K2", "SS", 1);
  link("G1", "C1");
  // Fills the stored results, so that the delete has result rows to remove.
  ASSERT_TRUE(recalc_project_results(db, project));
  records_naming("G1", 1);
  records_naming("C1", 2);

  // A node with nothing in it still counts itself: 1 node, 0 activities.
  auto leaf = count_subtree_activities(db, project, last);
  ASSERT_TRUE(leaf) << leaf.error();
  EXPECT_EQ(leaf->nodes, 1);
  EXPECT_EQ(leaf->activities, 0);
  auto info = count_subtree_activities(db, project, gone);
  ASSERT_TRUE(info) << info.error();
  // G, its child and the leaf; the two activities hang at different depths.
  EXPECT_EQ(info->nodes, 3);
  EXPECT_EQ(info->activities, 2);

  const std::string before = testing::database_dump(db);
  // One activity was confirmed but two are there, so the delete is refused and the dump below must
  // be unchanged.
  EXPECT_EQ(error_of(delete_wbs_subtree(db, project, gone, 1)),
            "عدد الأنشطة تغيّر (2 نشاط الآن) — أعد المحاولة");
  EXPECT_EQ(testing::database_dump(db), before);

  auto removed = delete_wbs_subtree(db, project, gone, 2);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->nodes, 3);
  EXPECT_EQ(removed->activities, 2);
  // L moves from 2 to 1 where G was taken out.
  EXPECT_EQ(level(std::nullopt), "K@0 L@1");
  EXPECT_EQ(count("SELECT count(*) FROM prj_wbs"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities"), 2);
  // Each of the three links had at least one end in the branch, so none is left, not even those
  // that reach K1 and K2.
  EXPECT_EQ(count("SELECT count(*) FROM prj_relations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_progress"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_act_codes"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_results WHERE act_id NOT IN ('K1','K2')"), 0);
  // Payments are kept: their trigger is set to null instead of the row being deleted.
  EXPECT_EQ(count("SELECT count(*) FROM prj_payments WHERE trigger_act IS NULL"), 2);
}

TEST_F(Wbs, AFailedRenumberingLeavesTheBranch) {
  node(std::nullopt, "A", "A");
  const std::int64_t b = node(std::nullopt, "B", "B");
  node(std::nullopt, "C", "C");
  // The trigger fires on updates that name the sort column. Deleting the rows and clearing
  // parent_id still succeed, so the failure comes at the renumbering, after the branch is already
  // gone inside the transaction. It fires even where the value would stay the same, as for A at 0.
  ASSERT_TRUE(
      db.exec("CREATE TEMP TRIGGER no_sort BEFORE UPDATE OF sort ON prj_wbs "
              "BEGIN SELECT RAISE(ABORT, 'renumbering refused'); END"));
  const std::string before = testing::database_dump(db);
  EXPECT_EQ(error_of(delete_wbs_subtree(db, project, b, 0)), "renumbering refused");
  // The same dump as before proves that the deleted rows came back with the failed transaction.
  EXPECT_EQ(testing::database_dump(db), before);
}

// With B under C and C under B, nothing leads to the pair from the top any more.
TEST_F(Wbs, ParentLoopsEndEveryWalk) {
  const std::int64_t a = node(std::nullopt, "A", "A");
  const std::int64_t b = node(a, "B", "B");
  const std::int64_t c = node(b, "C", "C");
  activity("C1", c, 1);
  // A project file can set parents as it likes: B and C now hang in a loop.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_wbs SET parent_id=? WHERE id=?", c, b));
  // The lost pair is not listed, and its activity is missing from A's total too.
  EXPECT_EQ(listed(), (std::vector<std::string>{"A@0:0/0"}));
  auto info = count_subtree_activities(db, project, b);
  ASSERT_TRUE(info) << info.error();
  // The walk from B finds C, then B again, which UNION drops as a repeat: two nodes.
  EXPECT_EQ(info->nodes, 2);
  EXPECT_EQ(info->activities, 1);
  EXPECT_EQ(error_of(move_wbs_node(db, project, b, c, 0)),
            "لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");
  // B's parent C is deleted with it, so the level to renumber afterwards is empty.
  ASSERT_TRUE(delete_wbs_subtree(db, project, b, 1));
  EXPECT_EQ(count("SELECT count(*) FROM prj_wbs"), 1);
}

TEST_F(Wbs, ADeepChainIsListedAndDeletedWhole) {
  // Far deeper than the database's limit of nested cascades.
  constexpr int kDepth = 3000;
  std::optional<std::int64_t> parent;
  std::int64_t top = 0;
  // The rows are written straight into the table, and each level holds one node, so the repeated
  // code n clashes with nothing.
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) "
                             "VALUES (?,?,'n','n',0)",
                             project, parent));
    parent = db.last_insert_rowid();
    // The first row has no parent; deleting from it takes the whole chain.
    if (i == 0) top = *parent;
  }
  auto tree = list_wbs_tree(db, project);
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->size(), static_cast<std::size_t>(kDepth));
  // The top has level 0, so the last of 3000 nodes has level 2999.
  EXPECT_EQ(tree->back().level, static_cast<std::uint64_t>(kDepth - 1));
  auto removed = delete_wbs_subtree(db, project, top, 0);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->nodes, kDepth);
  EXPECT_EQ(count("SELECT count(*) FROM prj_wbs"), 0);
}

// The project's kind is checked before the node is looked up: node 1 is not in this project, yet
// the answer is about the kind and not about a missing node.
TEST_F(Wbs, ATemplateProjectIsRefused) {
  const std::int64_t made = add_project("T-1");
  const std::string scratch_only = "هذه العملية متاحة فقط للمشاريع المُنشأة من الصفر";
  EXPECT_EQ(error_of(insert_wbs_node(db, made, std::nullopt, "n", std::nullopt)), scratch_only);
  EXPECT_EQ(error_of(update_wbs_node(db, made, 1, "n", "c")), scratch_only);
  EXPECT_EQ(error_of(move_wbs_node(db, made, 1, std::nullopt, 0)), scratch_only);
  EXPECT_EQ(error_of(delete_wbs_subtree(db, made, 1, 0)), scratch_only);
  // The count reads any project: there is no node there.
  EXPECT_EQ(error_of(count_subtree_activities(db, made, 1)), "عنصر WBS غير موجود");
}

}  // namespace
}  // namespace orvel
