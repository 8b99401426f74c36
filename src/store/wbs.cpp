/*
 * Edits and reads a project's tree of WBS nodes. An operation that changes it first checks the
 * kind of project, the node or parent, the name and the code, and writes after that, so a refusal
 * leaves the rows as they were. Moving and deleting touch many rows; both run in one transaction
 * that also renumbers the levels involved. The recursive query in kBranch serves the move check,
 * the count and the delete, so they agree on what a branch is. Reading loads the rows flat, puts
 * them in tree order with an explicit stack and then sums activity counts backwards over that
 * order.
 */
#include "store/wbs.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "core/unicode.h"
#include "store/result_figures.h"
#include "store/scratch.h"

namespace orvel {
namespace {

// Also the answer for a missing parent and for a node of another project, as both are looked up
// through wbs_node_parent.
constexpr const char* kNodeMissing = "عنصر WBS غير موجود";

// The sort value is not kept: a vector of these stands in level order, and renumbering derives
// sort from the position.
struct Sibling {
  std::int64_t id = 0;
  std::string code;
};

// The branch of ?2 in project ?1 (the node first): UNION, not UNION ALL, so
// that a parent loop in a damaged tree ends the walk instead of feeding it.
constexpr const char* kBranch =
    "WITH RECURSIVE t(id) AS (SELECT ?2 UNION SELECT w.id FROM prj_wbs w JOIN t ON "
    "w.parent_id=t.id WHERE w.project_id=?1) ";

// The node's optional parent; also the check that the node is in the project.
Result<std::optional<std::int64_t>> wbs_node_parent(sql::Connection& db, std::int64_t project_id,
                                                    std::int64_t node_id) {
  // Without the project condition a node of another project could be used as a parent or edited
  // from here.
  auto row = sql::query_row(db, "SELECT parent_id FROM prj_wbs WHERE id=? AND project_id=?",
                            node_id, project_id);
  // No row means a wrong id and gets the user's text; a real database error keeps its own.
  if (!row) {
    if (row.error() == sql::kNoRows) return fail(kNodeMissing);
    return fail(std::move(row).error());
  }
  // Two kinds of absence: an error means there is no such node, an empty optional means the node
  // stands at the top.
  return row->opt_i64(0);
}

// One level in its order (sort, then id); an absent parent is the top.
Result<std::vector<Sibling>> list_wbs_children(sql::Connection& db, std::int64_t project_id,
                                               std::optional<std::int64_t> parent) {
  // IS and not =, because an absent parent is bound as NULL and = NULL matches no row, which would
  // make the top level look empty.
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT id, code FROM prj_wbs WHERE project_id=? AND parent_id IS ? "
                          "ORDER BY sort, id",
                          project_id, parent));
  std::vector<Sibling> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    Sibling& s = out.emplace_back();
    return sql::read_columns(r, s.id, s.code);
  }));
  return out;
}

// Writes each id's position as its sort: ids 7, 3, 9 get 0, 1, 2. An id that does not hang under
// `parent` matches no row and is passed over without an error, so a moved node must have its new
// parent_id before this runs. Several updates, so callers hold a transaction.
Status renumber_wbs_siblings(sql::Connection& db, std::int64_t project_id,
                             std::optional<std::int64_t> parent,
                             const std::vector<std::int64_t>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ORVEL_TRY(sql::execute(db,
                           "UPDATE prj_wbs SET sort=? WHERE id=? AND project_id=? AND "
                           "parent_id IS ?",
                           static_cast<std::int64_t>(i), ids[i], project_id, parent));
  }
  return ok();
}

// Reads the whole level and compares in lower case, so "A" blocks "a". `skip` names the node being
// edited or moved, which must not clash with itself.
Status check_code_unique_at_level(sql::Connection& db, std::int64_t project_id,
                                  std::optional<std::int64_t> parent, std::string_view code,
                                  std::optional<std::int64_t> skip) {
  ORVEL_ASSIGN(std::vector<Sibling> siblings, list_wbs_children(db, project_id, parent));
  const std::string wanted = to_lower(code);
  for (const Sibling& s : siblings) {
    // An id never equals an empty optional, so with no `skip` the whole level is compared.
    if (s.id != skip && to_lower(s.code) == wanted)
      return fail("الكود «" + escape_direction_controls(code) + "» مستخدم في نفس المستوى");
  }
  return ok();
}

// Trims before measuring, so outer spaces count neither as a name nor towards the limit. Callers
// must store the returned copy, not their own input.
Result<std::string> validate_wbs_name(std::string_view name) {
  const std::string_view t = trim(name);
  if (t.empty()) return fail("اسم عنصر WBS مطلوب");
  // The limit is inclusive: 200 characters pass, 201 fail.
  if (count_chars(t) > kWbsNameMaxChars)
    return fail("اسم عنصر WBS أطول من " + std::to_string(kWbsNameMaxChars) + " حرفاً");
  return std::string(t);
}

Result<std::string> validate_wbs_code(std::string_view code) {
  const std::string_view t = trim(code);
  if (t.empty()) return fail("كود عنصر WBS مطلوب");
  // The dot is the separator wbs_tree_order puts between levels: a top node "1.2" would read the
  // same as node 2 under node 1.
  if (t.find('.') != std::string_view::npos)
    return fail("كود عنصر WBS لا يحتوي على نقطة — النقطة تُضاف تلقائياً بين المستويات");
  if (count_chars(t) > kWbsCodeMaxChars)
    return fail("كود عنصر WBS أطول من " + std::to_string(kWbsCodeMaxChars) + " حرفاً");
  return std::string(t);
}

// A code that is a whole decimal number in the 64-bit range: an optional
// sign, then digits only.
std::optional<std::int64_t> code_number(std::string_view code) {
  // from_chars takes a leading minus but no plus, so "+5" has to lose its sign to read as 5.
  if (!code.empty() && code.front() == '+') code.remove_prefix(1);
  // A lone sign is no number: "+" is empty by now, "-" is still there.
  if (code.empty() || code == "-") return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
  // Both tests count: ec reports a value beyond 64 bits, and `end` shows text left over, as in
  // "1e3", where from_chars succeeds after reading just the 1.
  if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return n;
}

// Keeps the order of the level. With `without` empty nothing is dropped, as no id equals an empty
// optional.
std::vector<std::int64_t> ids_of(const std::vector<Sibling>& level,
                                 std::optional<std::int64_t> without = std::nullopt) {
  std::vector<std::int64_t> out;
  out.reserve(level.size());
  for (const Sibling& s : level) {
    if (s.id != without) out.push_back(s.id);
  }
  return out;
}

}  // namespace

std::string next_wbs_code(const std::vector<std::string>& sibling_codes) {
  // Empty rather than 0, so that negative codes count too: a level holding just "-5" gives "-4",
  // not "1".
  std::optional<std::int64_t> largest;
  for (const std::string& code : sibling_codes) {
    std::optional<std::int64_t> n = code_number(code);
    // Codes that are not numbers are passed over: "+5", "-3" and "x7" leave 5 as the largest, and
    // the answer is "6".
    if (n && (!largest || *n > *largest)) largest = n;
  }
  if (!largest) return "1";
  // One past the largest 64-bit number is still a code: the text never wraps.
  if (*largest == std::numeric_limits<std::int64_t>::max()) return "9223372036854775808";
  return std::to_string(*largest + 1);
}

// Reads the siblings once and uses them twice: their codes give the next code, their number gives
// the sort value of the new row.
Result<std::int64_t> insert_wbs_node(sql::Connection& db, std::int64_t project_id,
                                     std::optional<std::int64_t> parent, std::string_view name,
                                     const std::optional<std::string>& code) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_ASSIGN(std::string clean_name, validate_wbs_name(name));
  // The grandparent this returns is not needed; the call is here for its failure when the parent
  // is not in the project.
  if (parent) ORVEL_TRY(wbs_node_parent(db, project_id, *parent));
  ORVEL_ASSIGN(std::vector<Sibling> siblings, list_wbs_children(db, project_id, parent));
  std::string clean_code;
  // A code of spaces counts as not given, whereas update_wbs_node refuses it.
  if (code && !trim(*code).empty()) {
    ORVEL_READ(clean_code, validate_wbs_code(*code));
  } else {
    std::vector<std::string> codes;
    codes.reserve(siblings.size());
    for (const Sibling& s : siblings) codes.push_back(s.code);
    clean_code = next_wbs_code(codes);
  }
  // A chosen code is tested as well. Next to both 9223372036854775807 and 9223372036854775808 the
  // same text is chosen again, since the second is too large to read as a number, and the insert
  // is refused here.
  ORVEL_TRY(check_code_unique_at_level(db, project_id, parent, clean_code, std::nullopt));
  // Sorts run 0..n-1, so the sibling count is the next free place: after 0, 1, 2 the new node gets
  // 3.
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) "
                         "VALUES (?,?,?,?,?)",
                         project_id, parent, clean_code, clean_name,
                         static_cast<std::int64_t>(siblings.size())));
  return db.last_insert_rowid();
}

// The node stays at its level, so its stored parent decides which codes the new one is compared
// with.
Status update_wbs_node(sql::Connection& db, std::int64_t project_id, std::int64_t node_id,
                       std::string_view name, std::string_view code) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_ASSIGN(std::optional<std::int64_t> parent, wbs_node_parent(db, project_id, node_id));
  ORVEL_ASSIGN(std::string clean_name, validate_wbs_name(name));
  ORVEL_ASSIGN(std::string clean_code, validate_wbs_code(code));
  // Passing node_id lets a node keep its code or change just the case of it, "a" to "A".
  ORVEL_TRY(check_code_unique_at_level(db, project_id, parent, clean_code, node_id));
  ORVEL_TRY(sql::execute(db, "UPDATE prj_wbs SET name=?, code=? WHERE id=? AND project_id=?",
                         clean_name, clean_code, node_id, project_id));
  return ok();
}

// `index` is a place among the other siblings, with the node itself taken out first: in F, S, T,
// moving T to 0 gives T, F, S.
Status move_wbs_node(sql::Connection& db, std::int64_t project_id, std::int64_t node_id,
                     std::optional<std::int64_t> parent, std::uint64_t index) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_ASSIGN(std::optional<std::int64_t> old_parent, wbs_node_parent(db, project_id, node_id));
  if (parent) {
    ORVEL_TRY(wbs_node_parent(db, project_id, *parent));
    // The branch starts with the node itself, so this also catches a move under itself. UNION
    // leaves each id once, so the count is 0 or 1.
    ORVEL_ASSIGN(std::int64_t inside,
                 sql::query_i64(db, std::string(kBranch) + "SELECT count(*) FROM t WHERE id=?3",
                                project_id, node_id, *parent));
    if (inside > 0) return fail("لا يمكن نقل عنصر WBS إلى داخل نفسه أو أحد فروعه");
  }
  // Within one level the code cannot meet new siblings and no gap is left elsewhere; the
  // renumbering at the end is enough.
  const bool level_changes = parent != old_parent;
  if (level_changes) {
    // No project condition is needed here: wbs_node_parent has already found the node in this
    // project.
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db, "SELECT code FROM prj_wbs WHERE id=?", node_id));
    ORVEL_ASSIGN(std::string code, row.text(0));
    ORVEL_TRY(check_code_unique_at_level(db, project_id, parent, code, node_id));
  }

  // A step that fails from here on returns before the commit, so the tree is not left half moved.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  ORVEL_ASSIGN(std::vector<Sibling> old_level, list_wbs_children(db, project_id, old_parent));
  // The parent changes before any renumbering, because renumber_wbs_siblings matches rows by
  // parent_id and would miss the moved node.
  ORVEL_TRY(sql::execute(db, "UPDATE prj_wbs SET parent_id=? WHERE id=? AND project_id=?", parent,
                         node_id, project_id));
  // Closes the gap in the level left behind: F 0, S 1, T 2 without S becomes F 0, T 1.
  if (level_changes)
    ORVEL_TRY(renumber_wbs_siblings(db, project_id, old_parent, ids_of(old_level, node_id)));
  // Read after the update, so the node is already in this list at a place its old sort value gave
  // it. It is taken out and put back at the place asked for.
  ORVEL_ASSIGN(std::vector<Sibling> new_level, list_wbs_children(db, project_id, parent));
  std::vector<std::int64_t> ids = ids_of(new_level, node_id);
  // The smaller value is taken in 64 bits before the cast, so a huge index is not cut short by it.
  // Index 99 among two others becomes 2, the end.
  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(index, ids.size()));
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), node_id);
  ORVEL_TRY(renumber_wbs_siblings(db, project_id, parent, ids));
  return tx.commit();
}

// The caller shows this activity count to be confirmed and hands it back to delete_wbs_subtree,
// which counts again through the same method.
Result<WbsDeleteInfo> count_subtree_activities(sql::Connection& db, std::int64_t project_id,
                                               std::int64_t node_id) {
  // Needed although the parent is not used: kBranch starts from the given id without looking it
  // up, so a missing node would count as a branch of one.
  ORVEL_TRY(wbs_node_parent(db, project_id, node_id));
  WbsDeleteInfo info;
  // The node itself is included: a node with nothing below it gives 1.
  ORVEL_READ(info.nodes, sql::query_i64(db, std::string(kBranch) + "SELECT count(*) FROM t",
                                        project_id, node_id));
  ORVEL_READ(info.activities,
             sql::query_i64(db,
                            std::string(kBranch) +
                                "SELECT count(*) FROM prj_activities WHERE project_id=?1 AND "
                                "wbs_node IN (SELECT id FROM t)",
                            project_id, node_id));
  return info;
}

Result<WbsDeleteInfo> delete_wbs_subtree(sql::Connection& db, std::int64_t project_id,
                                         std::int64_t node_id, std::int64_t confirmed) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ORVEL_ASSIGN(WbsDeleteInfo info, count_subtree_activities(db, project_id, node_id));
  // The caller agreed to lose a certain number of activities; with any other number now, nothing
  // is deleted and the message carries the new count.
  if (info.activities != confirmed)
    return fail("عدد الأنشطة تغيّر (" + std::to_string(info.activities) +
                " نشاط الآن) — أعد المحاولة");
  // Read while the node still exists; after the delete nothing would tell which level has to close
  // its gap.
  ORVEL_ASSIGN(std::optional<std::int64_t> parent, wbs_node_parent(db, project_id, node_id));

  // Names the table t, so it works only in a statement that kBranch is put in front of.
  const std::string acts =
      "(SELECT act_id FROM prj_activities WHERE project_id=?1 AND wbs_node IN "
      "(SELECT id FROM t))";
  // The activities go last: the statements before them find their act_id values through
  // prj_activities and would match nothing once those rows were gone.
  const std::string statements[] = {
      "DELETE FROM prj_relations WHERE project_id=?1 AND (pred IN " + acts + " OR succ IN " + acts +
          ")",
      "DELETE FROM prj_progress WHERE project_id=?1 AND act_id IN " + acts,
      "DELETE FROM prj_act_codes WHERE project_id=?1 AND act_id IN " + acts,
      "UPDATE prj_payments SET trigger_act=NULL WHERE project_id=?1 AND trigger_act IN " + acts,
      "DELETE FROM prj_results WHERE project_id=?1 AND act_id IN " + acts,
      "DELETE FROM prj_activities WHERE project_id=?1 AND wbs_node IN (SELECT id FROM t)",
  };
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // Each statement walks the branch afresh, which works because prj_wbs is not touched until this
  // loop is done.
  for (const std::string& s : statements)
    ORVEL_TRY(sql::execute(db, std::string(kBranch) + s, project_id, node_id));
  // The nodes go last. The branch is read once (as a bound JSON list of its
  // ids) and cut loose from its parents before it is deleted: deleting then
  // cascades nowhere, so no chain of nested deletes grows with the tree.
  ORVEL_ASSIGN(sql::Statement branch,
               sql::query_row(db, std::string(kBranch) + "SELECT json_group_array(id) FROM t",
                              project_id, node_id));
  // Taken out as text before the parents are cut: after that kBranch would find the starting node
  // alone.
  ORVEL_ASSIGN(std::string ids, branch.text(0));
  // The branch's top node is cut loose as well, so for the moment all of these rows stand at the
  // top level.
  ORVEL_TRY(sql::execute(db,
                         "UPDATE prj_wbs SET parent_id=NULL WHERE project_id=?1 AND id IN "
                         "(SELECT value FROM json_each(?2))",
                         project_id, ids));
  ORVEL_TRY(sql::execute(db,
                         "DELETE FROM prj_wbs WHERE project_id=?1 AND id IN "
                         "(SELECT value FROM json_each(?2))",
                         project_id, ids));
  ORVEL_TRY(forget_result_figures(db, project_id));  // result rows went
  // The level the branch left closes its gap in the same transaction: a
  // failure leaves the branch in place.
  ORVEL_ASSIGN(std::vector<Sibling> level, list_wbs_children(db, project_id, parent));
  // The level is read after the delete, so no id has to be left out. If the parent lay in the
  // branch itself, through a loop, the level is empty and nothing is renumbered.
  ORVEL_TRY(renumber_wbs_siblings(db, project_id, parent, ids_of(level)));
  ORVEL_TRY(tx.commit());
  return info;
}

// Starts from the nodes without a parent and follows children, so a node in a loop or under a
// missing parent is never reached and drops out.
std::vector<WbsNode> wbs_tree_order(const std::vector<WbsNode>& nodes) {
  // Positions sorted once by (sort, id); each level's list then comes out
  // in order when the positions are handed to their parents.
  std::vector<std::size_t> order(nodes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::sort does not keep equal elements in their given order; the id decides between equal sort
  // values and makes the result the same for any input order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (nodes[a].sort != nodes[b].sort) return nodes[a].sort < nodes[b].sort;
    return nodes[a].id < nodes[b].id;
  });
  std::unordered_map<std::int64_t, std::vector<std::size_t>> children;
  children.reserve(nodes.size());
  std::vector<std::size_t> tops;
  for (std::size_t i : order) {
    if (nodes[i].parent_id)
      children[*nodes[i].parent_id].push_back(i);
    else
      tops.push_back(i);
  }

  std::vector<WbsNode> out;
  out.reserve(nodes.size());
  // Depth first with an explicit stack of (node, parent's place in out): a
  // tree of any depth costs no call stack.
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> stack;
  // Pushed backwards because the stack gives back the last one first: the first sibling must lie
  // on top.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.emplace_back(*it, std::nullopt);
  // With unique ids a position is pushed at most once, as a node has one parent. The mark keeps
  // the output to one copy, and the walk finite, even when given nodes share an id.
  std::vector<bool> written(nodes.size(), false);
  while (!stack.empty()) {
    // A copy, not a reference: the entry is gone after pop_back.
    auto [i, parent] = stack.back();
    stack.pop_back();
    if (written[i]) continue;
    written[i] = true;
    WbsNode node = nodes[i];
    // Children are pushed after their parent is written, so its level and full code are final
    // here: under "B" at level 0, "D" becomes "B.D" at level 1.
    node.level = parent ? out[*parent].level + 1 : 0;
    node.full_code = parent ? out[*parent].full_code + "." + node.code : node.code;
    const std::size_t at = out.size();
    out.push_back(std::move(node));
    // Looks up through nodes[i], as `node` has been moved from.
    auto kids = children.find(nodes[i].id);
    if (kids == children.end()) continue;
    for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it)
      stack.emplace_back(*it, at);
  }
  return out;
}

Result<std::vector<WbsNode>> list_wbs_tree(sql::Connection& db, std::int64_t project_id) {
  std::vector<WbsNode> nodes;
  {
    // Activities are counted per node first and then joined, so each node stays one row; the left
    // join with COALESCE keeps nodes without activities, at 0.
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT w.id,w.parent_id,w.code,w.name,w.sort,COALESCE(c.n,0) "
                            "FROM prj_wbs w LEFT JOIN (SELECT wbs_node, count(*) AS n FROM "
                            "prj_activities WHERE project_id=?1 GROUP BY wbs_node) c "
                            "ON c.wbs_node=w.id WHERE w.project_id=?1 ORDER BY w.sort, w.id",
                            project_id));
    // The arguments follow the order of the selected columns; a change in one needs the same
    // change in the other.
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      WbsNode& n = nodes.emplace_back();
      return sql::read_columns(r, n.id, n.parent_id, n.code, n.name, n.sort, n.activities);
    }));
  }
  std::vector<WbsNode> tree = wbs_tree_order(nodes);
  // Branch totals: in tree order a node's branch is the run of deeper nodes
  // right after it, so one backward pass adds each node to its parent.
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(tree.size());
  // A node's total starts as its own count, and the positions are noted for finding parents by id.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    at.emplace(tree[i].id, i);
    tree[i].total_activities = tree[i].activities;
  }
  // Going backwards, a node has received its whole branch before it is added to its parent. Own
  // counts 1, 0, 2 down a chain become 3, 2, 2. The decrement inside the condition lets the
  // unsigned index stop after 0.
  for (std::size_t i = tree.size(); i-- > 0;) {
    if (!tree[i].parent_id) continue;
    auto p = at.find(*tree[i].parent_id);
    if (p != at.end()) tree[p->second].total_activities += tree[i].total_activities;
  }
  return tree;
}

}  // namespace orvel
