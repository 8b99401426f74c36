/*
 * Duplicates a project inside the database with INSERT ... SELECT statements, so project and child
 * rows never pass through C++. copy_project writes the project row first because the other steps
 * need its new id, then the child tables, the baselines and the WBS, and commits them with one
 * audit row. insert_scenario wraps that copy in an outer transaction, links it to its source and
 * computes its results; promote_scenario_row clears the link again. WBS nodes are read and
 * rewritten one by one, since activities and other nodes refer to their ids.
 */
#include "store/project_copy.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "store/audit.h"
#include "store/baseline.h"
#include "store/projects.h"
#include "store/table_dump.h"

namespace orvel {

namespace {

// Columns of `projects` that a copy does not take from its source: its
// identity, the new code and name, its own times and the scenario link.
constexpr std::array<std::string_view, 7> kNotCopied = {
    "id", "code", "name", "created_at", "updated_at", "deleted_at", "scenario_of"};

// Tables copied row for row, in this order.
constexpr std::array<std::string_view, 7> kChildTables = {
    "prj_activities", "prj_relations", "prj_progress",   "prj_act_codes",
    "prj_parties",    "prj_payments",  "prj_inspections"};

// The same column list stands in the INSERT and the SELECT, so each value lands in the column it
// came from. project_id is written apart from the list, bound to copy_id, so dump_columns must not
// return it.
Status copy_child_rows(sql::Connection& db, std::string_view table, std::int64_t source_id,
                       std::int64_t copy_id) {
  ORVEL_ASSIGN(std::vector<std::string> columns, dump_columns(db, table));
  // An empty list would leave "(project_id,)" in the statement, which SQLite rejects.
  if (columns.empty()) return ok();
  const std::string list = column_list(columns);
  const std::string quoted = quote_identifier(table);
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO " + quoted + "(project_id," + list + ") SELECT ?," + list +
                             " FROM " + quoted + " WHERE project_id=?",
                         copy_id, source_id));
  return ok();
}

// Gives the copy its own WBS nodes and points its activities at them.
Status copy_wbs(sql::Connection& db, std::int64_t source_id, std::int64_t copy_id) {
  struct Node {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent;
    sql::Value code;
    sql::Value name;
    sql::Value sort;
  };
  // All nodes are read before the first insert into the same table.
  std::vector<Node> nodes;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT id,parent_id,code,name,sort FROM prj_wbs WHERE project_id=? "
                            "ORDER BY id",
                            source_id));
    ORVEL_ASSIGN(nodes, sql::read_rows<Node>(st));
  }
  std::unordered_map<std::int64_t, std::int64_t> new_id;
  // Parents start as NULL because a parent may have a higher id than its child and so have no copy
  // yet.
  ORVEL_ASSIGN(sql::Statement ins,
               db.prepare("INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) "
                          "VALUES (?,NULL,?,?,?)"));
  for (const Node& n : nodes) {
    ORVEL_TRY(ins.reset());
    ORVEL_TRY(ins.bind_all(copy_id, n.code, n.name, n.sort));
    ORVEL_TRY(ins.run());
    // With source nodes 1, 3, 4, 5 and 5 the highest id in the table, the copies get 6, 7, 8, 9.
    // Node 5 under 4 becomes 9 under 8, and an activity on node 5 moves to 9.
    new_id[n.id] = db.last_insert_rowid();
  }
  // New ids are all above every existing id, so re-pointing one node's
  // activities never catches activities already moved to another new node.
  for (const Node& n : nodes) {
    const std::int64_t id = new_id.at(n.id);
    if (n.parent) {
      // Parents are nodes of the same project, so every parent has a new id.
      auto parent = new_id.find(*n.parent);
      if (parent != new_id.end())
        ORVEL_TRY(
            sql::execute(db, "UPDATE prj_wbs SET parent_id=? WHERE id=?", parent->second, id));
    }
    // The copied activities still hold the source's node ids, so the match is on the old id;
    // project_id keeps the source's own activities out.
    ORVEL_TRY(sql::execute(db,
                           "UPDATE prj_activities SET wbs_node=? WHERE project_id=? AND wbs_node=?",
                           id, copy_id, n.id));
  }
  return ok();
}

}  // namespace

Result<std::int64_t> copy_project(sql::Connection& db, std::int64_t source_id,
                                  std::string_view code, std::string_view name) {
  const std::string new_code(trim(code));
  const std::string new_name(trim(name));
  if (new_code.empty() || new_name.empty()) return fail("أدخل رقم المشروع الجديد واسمه");
  ORVEL_TRY(check_project_code_and_name(new_code, new_name));

  // Starting from the live column list means that a column added to `projects` is copied unless
  // kNotCopied names it.
  ORVEL_ASSIGN(std::vector<std::string> columns, table_columns(db, "projects"));
  std::erase_if(columns, [](const std::string& c) {
    return std::find(kNotCopied.begin(), kNotCopied.end(), c) != kNotCopied.end();
  });
  const std::string list = column_list(columns);

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // For an unknown id the INSERT ... SELECT below would add no row and still succeed, so the
  // source has to be checked first.
  ORVEL_TRY(require_live_project(db, source_id));
  auto inserted = sql::execute(db,
                               "INSERT INTO projects(code,name," + list + ") SELECT ?,?," + list +
                                   " FROM projects WHERE id=?",
                               new_code, new_name, source_id);
  if (!inserted) return fail(project_insert_error(new_code, inserted.error()));
  // Read before the child rows are inserted, which would change the last rowid.
  const std::int64_t copy_id = db.last_insert_rowid();

  for (std::string_view table : kChildTables)
    ORVEL_TRY(copy_child_rows(db, table, source_id, copy_id));
  ORVEL_TRY(copy_baselines(db, source_id, copy_id));
  // Has to follow the child tables, because it updates activities that must already exist in the
  // copy.
  ORVEL_TRY(copy_wbs(db, source_id, copy_id));
  ORVEL_TRY(audit(db, std::nullopt, "duplicate", "project", std::to_string(copy_id),
                  "from " + std::to_string(source_id)));
  ORVEL_TRY(tx.commit());
  return copy_id;
}

Result<std::int64_t> insert_scenario(sql::Connection& db, std::int64_t source_id,
                                     std::string_view name) {
  const std::string scenario_name(trim(name));
  if (scenario_name.empty()) return fail("اكتب اسم السيناريو (مثال: زيادة فرقة النجارة)");

  ORVEL_TRY(require_live_project(db, source_id));
  std::string code;
  {
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db, "SELECT code,scenario_of FROM projects WHERE id=?", source_id));
    ORVEL_ASSIGN(code, row.text(0));
    ORVEL_ASSIGN(std::optional<std::int64_t> scenario_of, row.opt_i64(1));
    // Keeps a scenario from being made out of another scenario.
    if (scenario_of) return fail("هذا سيناريو بالفعل — أنشئ السيناريو من المشروع الأصلي");
  }

  // Removed projects count too: their codes carry a suffix, but a candidate
  // might still equal one.
  std::string candidate;
  // Stops at the first unused number: with V12-S1 and V12-S3 taken, the next code is V12-S2.
  for (std::int64_t n = 1;; ++n) {
    candidate = code + "-S" + std::to_string(n);
    ORVEL_ASSIGN(std::int64_t taken,
                 sql::query_i64(db, "SELECT count(*) FROM projects WHERE code=?", candidate));
    if (taken == 0) break;
  }

  // copy_project's own transaction becomes part of this one, so the copy, its link and its results
  // stand or fall together.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  ORVEL_ASSIGN(std::int64_t id, copy_project(db, source_id, candidate, scenario_name));
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET scenario_of=? WHERE id=?", source_id, id));
  ORVEL_TRY(recalc_project_results(db, id));
  ORVEL_TRY(tx.commit());
  return id;
}

Status promote_scenario_row(sql::Connection& db, std::int64_t scenario_id) {
  // One UPDATE both tests and changes the row. Zero changed rows means an unknown id, a removed
  // project or one that is not a scenario, and all three give the same error.
  ORVEL_ASSIGN(std::int64_t changed,
               sql::execute(db,
                            "UPDATE projects SET scenario_of=NULL WHERE id=? AND scenario_of IS "
                            "NOT NULL AND deleted_at IS NULL",
                            scenario_id));
  if (changed == 0) return fail("السيناريو غير موجود");
  return ok();
}

}  // namespace orvel
