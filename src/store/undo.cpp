#include "store/undo.h"

#include <algorithm>
#include <array>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/projects.h"
#include "store/table_dump.h"

namespace orvel {

namespace {

constexpr std::array<std::string_view, 8> kProtected = {"id",          "code",       "created_by",
                                                        "created_at",  "updated_at", "deleted_at",
                                                        "scenario_of", "baseline_id"};

bool is_protected(std::string_view column) {
  return std::find(kProtected.begin(), kProtected.end(), column) != kProtected.end();
}

struct DumpedTable {
  std::string_view name;
  std::string_view order_by;
};

// Written in this order (the keys' sorted order); restored tree first.
constexpr std::array<DumpedTable, 4> kTablesByKey = {{{"prj_activities", "rowid"},
                                                      {"prj_progress", "rowid"},
                                                      {"prj_relations", "rowid"},
                                                      {"prj_wbs", "id"}}};
constexpr std::array<std::string_view, 4> kInsertOrder = {"prj_wbs", "prj_activities",
                                                          "prj_relations", "prj_progress"};

Result<std::vector<std::string>> project_columns(sql::Connection& db) {
  ORVEL_ASSIGN(std::vector<std::string> columns, table_columns(db, "projects"));
  std::erase_if(columns, [](const std::string& c) { return is_protected(c); });
  return columns;
}

}  // namespace

Result<std::string> capture_undo_snapshot(sql::Connection& db, std::int64_t project_id) {
  ORVEL_TRY(require_live_project(db, project_id));
  ORVEL_ASSIGN(std::vector<std::string> columns, project_columns(db));
  // The project object is written with its keys in byte order.
  std::sort(columns.begin(), columns.end());
  json::Writer out;
  // One allocation of about the final size instead of a chain of doublings,
  // each copying what was written so far.
  ORVEL_ASSIGN(
      std::int64_t estimate,
      sql::query_i64(db,
                     "SELECT 2048+(SELECT count(*) FROM prj_activities WHERE project_id=?1)"
                     "*512+(SELECT count(*) FROM prj_relations WHERE project_id=?1)*64+"
                     "(SELECT count(*) FROM prj_progress WHERE project_id=?1)*96+"
                     "(SELECT count(*) FROM prj_wbs WHERE project_id=?1)*64",
                     project_id));
  out.text().reserve(static_cast<std::size_t>(estimate));
  out.begin_object();
  out.key("project");
  out.begin_object();
  if (!columns.empty()) {
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db, "SELECT " + column_list(columns) + " FROM projects WHERE id=?",
                                project_id));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out.key(columns[i]);
      write_cell(out, row.value(static_cast<int>(i)));
    }
  }
  out.end_object();
  out.key("tables");
  out.begin_object();
  for (const DumpedTable& t : kTablesByKey) {
    ORVEL_ASSIGN(std::vector<std::string> table_cols, dump_columns(db, t.name));
    out.key(t.name);
    ORVEL_TRY(write_table_dump(db, out, t.name, table_cols, project_id, t.order_by));
  }
  out.end_object();
  out.end_object();
  return out.take();
}

Status apply_undo_snapshot(sql::Connection& db, std::int64_t project_id,
                           std::string_view snapshot) {
  ORVEL_ASSIGN(json::Value doc, json::parse(snapshot));
  // A snapshot is only ever put back into a live project.
  ORVEL_TRY(require_live_project(db, project_id));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_TRY(db.exec("PRAGMA defer_foreign_keys = ON"));

  const json::Value* project = doc.find("project");
  if (project && project->is_object()) {
    ORVEL_ASSIGN(std::vector<std::string> live, project_columns(db));
    std::vector<const json::Member*> chosen;
    for (const json::Member& m : project->as_object())
      if (std::find(live.begin(), live.end(), m.key) != live.end()) chosen.push_back(&m);
    std::sort(chosen.begin(), chosen.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    if (!chosen.empty()) {
      std::string sql = "UPDATE projects SET ";
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i) sql += ',';
        sql += quote_identifier(chosen[i]->key) + "=?";
      }
      sql += " WHERE id=?";
      ORVEL_ASSIGN(auto st, db.prepare_cached(sql));
      int i = 0;
      for (const json::Member* m : chosen) ORVEL_TRY(st.bind(++i, cell_from_json(m->value)));
      ORVEL_TRY(st.bind(++i, project_id));
      ORVEL_TRY(st.run());
    }
  }

  const json::Value* tables = doc.find("tables");
  // The WBS tree keeps its ids in its rows: it is put back whole. The other
  // tables keep the rows that already match the snapshot.
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_wbs WHERE project_id=?", project_id));
  for (std::string_view table : kInsertOrder) {
    const json::Value* dump = tables ? tables->find(table) : nullptr;
    std::expected<void, DumpError> r;
    if (table == "prj_wbs") {
      auto n = insert_table_dump(db, table, dump, project_id);
      if (!n) r = std::unexpected(std::move(n).error());
    } else {
      r = replace_table_dump(db, table, dump, project_id);
    }
    if (!r) {
      switch (r.error().kind) {
        case DumpError::Database:
          return fail(std::move(r.error().message));
        case DumpError::BadRow:
          return fail("صورة التراجع تالفة");
        case DumpError::Insert:
          return fail("تعذّر التراجع (" + std::string(table) + "): " + r.error().message);
      }
    }
  }
  return tx.commit();
}

Status restore_undo_snapshot(sql::Connection& db, std::int64_t project_id,
                             std::string_view snapshot) {
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  ORVEL_TRY(apply_undo_snapshot(db, project_id, snapshot));
  ORVEL_TRY(recalc_project_results(db, project_id));
  return tx.commit();
}

}  // namespace orvel
