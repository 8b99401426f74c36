#include "store/undo.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

// Written in this order (the keys' sorted order); restored tree first. Rows
// come in row id order (the WBS tree's id is its row id).
constexpr std::array<DumpedTable, 4> kTablesByKey = {{{"prj_activities", "rowid"},
                                                      {"prj_progress", "rowid"},
                                                      {"prj_relations", "rowid"},
                                                      {"prj_wbs", "rowid"}}};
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
    ORVEL_TRY(write_table_dump_kept(db, out, t.name, table_cols, project_id, t.order_by));
  }
  out.end_object();
  out.end_object();
  return out.take();
}

std::optional<std::int64_t> snapshot_calendar_id(std::string_view snapshot) {
  json::TextReader r(snapshot);
  std::optional<std::int64_t> found;
  auto read_calendar = [&](const std::string& key) {
    if (!r.colon()) return false;
    if (key != "calendar_id") return r.skip_value();
    json::Value id;
    if ((r.peek() == '-' || (r.peek() >= '0' && r.peek() <= '9')) && r.parse_number(id)) {
      if (id.type() == json::Type::Int) found = id.as_int();
      if (id.type() == json::Type::UInt && id.as_uint() <= INT64_MAX)
        found = static_cast<std::int64_t>(id.as_uint());
    }
    return false;  // nothing further is needed
  };
  if (r.peek() != '{') return std::nullopt;
  r.each_member([&](const std::string& key) {
    if (!r.colon()) return false;
    if (key != "project") return r.skip_value();
    if (r.peek() == '{') r.each_member(read_calendar);
    return false;  // the project object is all that is needed
  });
  return found;
}

namespace {

// Puts the snapshot's project object back into the project row.
Status put_project_row(sql::Connection& db, std::int64_t project_id, const json::Value* project) {
  if (!project || !project->is_object()) return ok();
  ORVEL_ASSIGN(std::vector<std::string> live, project_columns(db));
  std::vector<const json::Member*> chosen;
  for (const json::Member& m : project->as_object())
    if (std::find(live.begin(), live.end(), m.key) != live.end()) chosen.push_back(&m);
  std::sort(chosen.begin(), chosen.end(),
            [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  if (chosen.empty()) return ok();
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
  return ok();
}

// The snapshot put back as apply_undo_snapshot does, reading as JSON only
// the project object and the rows that differ from the stored ones; for a
// snapshot as capture_undo_snapshot writes it, on a live project. False when
// it cannot (rows may be half written: the caller rolls them back).
Result<bool> apply_as_text(sql::Connection& db, std::int64_t project_id,
                           std::string_view snapshot) {
  auto top = object_spans(snapshot);
  if (!top || top->size() != 2 || (*top)[0].first != "project" || (*top)[1].first != "tables")
    return false;
  auto tables = object_spans((*top)[1].second);
  if (!tables || tables->size() != kTablesByKey.size()) return false;
  for (std::size_t i = 0; i < kTablesByKey.size(); ++i)
    if ((*tables)[i].first != kTablesByKey[i].name) return false;
  auto project = json::parse((*top)[0].second);
  if (!project || !require_live_project(db, project_id)) return false;
  auto section = [&](std::string_view table) {
    for (const auto& [name, text] : *tables)
      if (name == table) return text;
    return std::string_view();
  };

  ORVEL_TRY(db.exec("PRAGMA defer_foreign_keys = ON"));
  if (!put_project_row(db, project_id, &*project)) return false;
  for (std::string_view table : kInsertOrder) {
    if (table == "prj_wbs") {
      // Put back whole (its ids are in its rows), unless it is as stored.
      ORVEL_ASSIGN(bool same, dump_text_is_current(db, table, section(table), project_id));
      if (same) continue;
      auto dump = json::parse(section(table));
      if (!dump || !sql::execute(db, "DELETE FROM prj_wbs WHERE project_id=?", project_id) ||
          !insert_table_dump(db, table, &*dump, project_id))
        return false;
      continue;
    }
    auto done = replace_table_dump_text(db, table, section(table), project_id);
    if (!done || !*done) return false;
  }
  return true;
}

}  // namespace

Status apply_undo_snapshot(sql::Connection& db, std::int64_t project_id,
                           std::string_view snapshot) {
  {
    // Most restores put back a snapshot that differs from the project in a
    // few rows: compared as text, only those rows are read and written.
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    auto done = apply_as_text(db, project_id, snapshot);
    if (done && *done) return tx.commit();
  }  // anything else: rolled back, and read whole below

  ORVEL_ASSIGN(json::Value doc, json::parse(snapshot));
  // A snapshot is only ever put back into a live project.
  ORVEL_TRY(require_live_project(db, project_id));

  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_TRY(db.exec("PRAGMA defer_foreign_keys = ON"));
  ORVEL_TRY(put_project_row(db, project_id, doc.find("project")));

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
