#include "store/scratch_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/export_wbs.h"

namespace orvel {

Result<std::vector<ScratchActivityRow>> list_scratch_activities(sql::Connection& db,
                                                                std::int64_t project_id) {
  ORVEL_ASSIGN(std::vector<WbsNode> tree, load_export_wbs_tree(db, project_id));
  struct Place {
    std::size_t position;
    std::string full_code;
  };
  std::unordered_map<std::int64_t, Place> nodes;
  nodes.reserve(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i)
    nodes.emplace(tree[i].id, Place{i, std::move(tree[i].full_code)});

  struct Keyed {
    std::size_t position;
    std::int64_t seq;
    ScratchActivityRow row;
  };
  std::vector<Keyed> keyed;
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT a.act_id,a.name,a.wbs_node,a.dur_default,a.act_type,"
                          "a.department,a.notes,a.cons_start,r.start,r.finish,r.tf,r.critical,"
                          "a.seq FROM prj_activities a LEFT JOIN prj_results r ON "
                          "r.project_id=a.project_id AND r.act_id=a.act_id "
                          "WHERE a.project_id=?",
                          project_id));
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    Keyed k;
    ScratchActivityRow& row = k.row;
    std::optional<std::int64_t> node;
    double dur = 0;
    ORVEL_TRY(sql::read_columns(r, row.act_id, row.name, node, dur, row.act_type, row.department,
                                row.notes, row.cons_start, row.start, row.finish, row.total_float,
                                row.critical, k.seq));
    row.wbs_node = node.value_or(0);
    row.dur = static_cast<std::int64_t>(std::trunc(dur));
    auto place = nodes.find(row.wbs_node);
    if (place != nodes.end()) {
      k.position = place->second.position;
      row.wbs_code = place->second.full_code;
    } else {
      k.position = std::numeric_limits<std::size_t>::max();
    }
    keyed.push_back(std::move(k));
    return ok();
  }));
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.seq < b.seq;
  });
  std::vector<ScratchActivityRow> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.row));
  return out;
}

Result<std::vector<ScratchRelation>> list_scratch_relations(sql::Connection& db,
                                                            std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st, sql::query(db,
                                             "SELECT pred,succ,kind,lag FROM prj_relations "
                                             "WHERE project_id=? AND disabled=0 ORDER BY seq",
                                             project_id));
  std::vector<ScratchRelation> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ScratchRelation& rel = out.emplace_back();
    return sql::read_columns(r, rel.pred, rel.succ, rel.kind, rel.lag);
  }));
  return out;
}

}  // namespace orvel
