/*
 * Reads a scratch project for two uses: the editing view, and the completion of a schedule view
 * whose rows are already loaded. Both start from the WBS tree as list_wbs_tree orders it;
 * NodeIndex turns a node id into its place in that order and its full code, which sort the
 * activities, label the rows and number the phases. Links come from list_scratch_relations in both
 * cases, so disabled ones appear in neither. A failing read ends the call with its error.
 */
#include "store/scratch_view.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/scratch.h"
#include "store/wbs.h"

namespace orvel {
namespace {

// The tree's nodes by id: their place in tree order and their full code.
struct NodeIndex {
  // The pointers lead into the tree passed to the constructor, so that vector must outlive the
  // index and stay unchanged.
  std::unordered_map<std::int64_t, std::pair<std::size_t, const std::string*>> by_id;

  explicit NodeIndex(const std::vector<WbsNode>& tree) {
    by_id.reserve(tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i)
      by_id.emplace(tree[i].id, std::pair{i, &tree[i].full_code});
  }
};

// Takes the tree from the caller, so scratch_summary can use the one it has already read. The left
// join keeps activities without a stored result, with those fields absent.
Result<std::vector<ScratchActivityRow>> activities_in_tree(sql::Connection& db,
                                                           std::int64_t project_id,
                                                           const std::vector<WbsNode>& tree) {
  const NodeIndex nodes(tree);
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT a.act_id,a.name,a.wbs_node,a.dur_default,a.act_type,"
                          "a.department,a.notes,a.cons_start,r.start,r.finish,r.tf,r.critical,"
                          "a.seq FROM prj_activities a LEFT JOIN prj_results r ON "
                          "r.project_id=a.project_id AND r.act_id=a.act_id WHERE a.project_id=?",
                          project_id));
  // Holds the sort key beside the row until sorting is done; only the row is handed on.
  struct Keyed {
    std::size_t place = 0;
    std::int64_t seq = 0;
    ScratchActivityRow row;
  };
  std::vector<Keyed> keyed;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    Keyed& k = keyed.emplace_back();
    ScratchActivityRow& a = k.row;
    std::optional<std::int64_t> node;
    double dur = 0;
    ORVEL_TRY(sql::read_columns(r, a.act_id, a.name, node, dur, a.act_type, a.department, a.notes,
                                a.cons_start, a.start, a.finish, a.total_float, a.critical, k.seq));
    // An activity without a node reports 0 here, while one whose node is gone keeps the stale id;
    // both keep an empty code.
    a.wbs_node = node.value_or(0);
    // The cast drops the fraction, so a stored 4.7 becomes 4.
    a.dur = static_cast<std::int64_t>(dur);
    // The largest place is the default, which sorts activities without a known node behind those
    // of the tree.
    k.place = std::numeric_limits<std::size_t>::max();
    if (node) {
      auto found = nodes.by_id.find(*node);
      if (found != nodes.by_id.end()) {
        k.place = found->second.first;
        a.wbs_code = *found->second.second;
      }
    }
    return ok();
  }));
  // Activities of one node share a place, so seq decides between them. Those outside the tree
  // share the largest place and are also ordered by seq: seq 1 before seq 6.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.place != b.place) return a.place < b.place;
    return a.seq < b.seq;
  });
  std::vector<ScratchActivityRow> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.row));
  return out;
}

// "A1 FS", "A2 FS+2", "A3 SS-1": the stored kind text, a signed lag unless 0.
std::string pred_text(const ScratchRelation& r) {
  std::string out = r.pred + " " + r.kind;
  // Only a positive lag needs its sign added, since to_string writes the minus itself.
  if (r.lag > 0) out += "+";
  if (r.lag != 0) out += std::to_string(r.lag);
  return out;
}

}  // namespace

Result<std::vector<ScratchRelation>> list_scratch_relations(sql::Connection& db,
                                                            std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st, sql::query(db,
                                             "SELECT pred,succ,kind,lag FROM prj_relations "
                                             "WHERE project_id=? AND disabled=0 ORDER BY seq",
                                             project_id));
  return sql::read_rows<ScratchRelation>(st);
}

Result<std::vector<ScratchActivityRow>> list_scratch_activities(sql::Connection& db,
                                                                std::int64_t project_id) {
  ORVEL_ASSIGN(std::vector<WbsNode> tree, list_wbs_tree(db, project_id));
  return activities_in_tree(db, project_id, tree);
}

// The kind is checked before anything else is read, so a project of another kind yields the
// guard's error and no partial view.
Result<ScratchView> scratch_summary(sql::Connection& db, std::int64_t project_id) {
  ORVEL_TRY(require_scratch_project(db, project_id));
  ScratchView view;
  view.project_id = project_id;
  {
    ORVEL_ASSIGN(
        sql::Statement row,
        sql::query_row(db, "SELECT code,name,start_date,target_date FROM projects WHERE id=?",
                       project_id));
    std::optional<std::int64_t> start;
    ORVEL_TRY(sql::read_columns(row, view.code, view.name, start, view.target));
    // A project without a start date shows 0, and the finish below falls back to the same value.
    view.start = start.value_or(0);
  }
  {
    // MAX over no rows still gives one row, holding NULL, so a project that was never calculated
    // is not an error; its finish becomes its start.
    ORVEL_ASSIGN(
        sql::Statement row,
        sql::query_row(db, "SELECT MAX(finish) FROM prj_results WHERE project_id=?", project_id));
    ORVEL_ASSIGN(std::optional<std::int64_t> finish, row.opt_i64(0));
    view.finish = finish.value_or(view.start);
  }
  ORVEL_READ(view.relations, list_scratch_relations(db, project_id));
  ORVEL_READ(view.wbs, list_wbs_tree(db, project_id));
  // Must follow the read of view.wbs, which it uses for the order and the codes.
  ORVEL_READ(view.activities, activities_in_tree(db, project_id, view.wbs));
  return view;
}

// Does not check the project's kind itself. It takes head and rows by value, fills in the rows and
// moves both into the result.
Result<ProjectSchedule> scratch_activity_rows(sql::Connection& db, ProjectSummary head,
                                              std::vector<ScheduleRow> rows) {
  // Copied now because head is moved away at the end.
  const std::int64_t project_id = head.id;
  ORVEL_ASSIGN(std::vector<WbsNode> tree, list_wbs_tree(db, project_id));
  const NodeIndex nodes(tree);
  {
    std::unordered_map<std::string, std::int64_t> node_of;
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db, "SELECT act_id, wbs_node FROM prj_activities WHERE project_id=?",
                            project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      std::string id;
      std::optional<std::int64_t> node;
      ORVEL_TRY(sql::read_columns(r, id, node));
      node_of.emplace(std::move(id), node.value_or(0));
      return ok();
    }));
    for (ScheduleRow& row : rows) {
      // Cleared first, so a row whose activity or node is not found ends with an empty code
      // instead of the one it came with.
      row.wbs.clear();
      auto a = node_of.find(row.act_id);
      if (a == node_of.end()) continue;
      auto n = nodes.by_id.find(a->second);
      if (n != nodes.by_id.end()) row.wbs = *n->second.second;
    }
  }

  // Both ends must be rows of the view for a link to be named.
  std::unordered_map<std::string_view, std::size_t> row_of;
  row_of.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) row_of.emplace(rows[i].act_id, i);
  ORVEL_ASSIGN(std::vector<ScratchRelation> relations, list_scratch_relations(db, project_id));
  for (const ScratchRelation& r : relations) {
    auto succ = row_of.find(r.succ);
    if (succ == row_of.end() || !row_of.contains(r.pred)) continue;
    // The text goes to the successor's row. As links arrive in seq order, so do a row's
    // predecessors, after whatever preds already held.
    rows[succ->second].preds.push_back(pred_text(r));
  }

  ProjectSchedule view;
  // Also views into rows, so the phases must be built before rows is moved into the result.
  std::unordered_set<std::string_view> used;
  for (const ScheduleRow& row : rows) used.insert(row.wbs);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // A node becomes a phase if some row carries its code; a parent whose children alone have rows
    // gets none.
    if (!used.contains(tree[i].full_code)) continue;
    // The order is the place in the whole tree, so skipped nodes leave gaps: with an empty first
    // node, the next two get 1 and 2.
    view.phases.push_back(SchedulePhase{tree[i].full_code, static_cast<std::int64_t>(i),
                                        tree[i].full_code + " — " + tree[i].name});
  }
  view.project = std::move(head);
  view.rows = std::move(rows);
  return view;
}

}  // namespace orvel
