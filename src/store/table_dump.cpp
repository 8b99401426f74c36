#include "store/table_dump.h"

#include <cstdint>
#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

namespace orvel {

Result<std::vector<std::string>> table_columns(sql::Connection& db, std::string_view table) {
  // The table-valued form takes the name as a bound value, never as SQL.
  ORVEL_ASSIGN(auto st, sql::query(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", table));
  std::vector<std::string> names;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string name, r.text(0));
    names.push_back(std::move(name));
    return ok();
  }));
  return names;
}

Result<std::vector<std::string>> dump_columns(sql::Connection& db, std::string_view table) {
  ORVEL_ASSIGN(std::vector<std::string> names, table_columns(db, table));
  std::erase(names, std::string("project_id"));
  return names;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string column_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ',';
    out += quote_identifier(n);
  }
  return out;
}

void write_cell(json::Writer& out, const sql::Value& value) {
  switch (sql::value_type(value)) {
    case sql::Type::Integer: out.integer(std::get<std::int64_t>(value)); break;
    case sql::Type::Real: out.number(std::get<double>(value)); break;  // non-finite: null
    case sql::Type::Text: out.string(std::get<std::string>(value)); break;
    case sql::Type::Null:
    case sql::Type::Blob: out.null(); break;
  }
}

sql::Value cell_from_json(const json::Value& cell) {
  switch (cell.type()) {
    case json::Type::String: return cell.as_string();
    case json::Type::Int: return cell.as_int();
    case json::Type::UInt: {
      std::uint64_t u = cell.as_uint();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case json::Type::Double: return cell.as_double();
    case json::Type::Bool: return std::int64_t{cell.as_bool() ? 1 : 0};
    default: return std::monostate{};
  }
}

Status write_table_dump(sql::Connection& db, json::Writer& out, std::string_view table,
                        const std::vector<std::string>& columns, std::int64_t project_id,
                        std::string_view order_by) {
  out.begin_object();
  out.key("columns");
  out.begin_array();
  for (const std::string& c : columns) out.string(c);
  out.end_array();
  out.key("rows");
  out.begin_array();
  if (!columns.empty()) {
    std::string sql = "SELECT " + column_list(columns) + " FROM " + quote_identifier(table) +
                      " WHERE project_id=?";
    if (!order_by.empty()) sql += " ORDER BY " + std::string(order_by);
    ORVEL_ASSIGN(auto st, db.prepare(sql));
    ORVEL_TRY(st.bind_all(project_id));
    const int n = static_cast<int>(columns.size());
    for (;;) {
      ORVEL_ASSIGN(bool row, st.step());
      if (!row) break;
      out.begin_array();
      for (int i = 0; i < n; ++i) write_cell(out, st.value(i));
      out.end_array();
    }
  }
  out.end_array();
  out.end_object();
  return ok();
}

std::expected<std::int64_t, DumpError> insert_table_dump(sql::Connection& db,
                                                         std::string_view table,
                                                         const json::Value* dump,
                                                         std::int64_t project_id) {
  auto live = table_columns(db, table);
  if (!live) return std::unexpected(DumpError{DumpError::Database, std::move(live).error()});
  std::unordered_set<std::string_view> allowed(live->begin(), live->end());
  // The rows always land in this project: a dump cannot name its own.
  allowed.erase("project_id");

  // Positions in the dump of the names that are live columns, first use only.
  std::vector<std::size_t> positions;
  std::string names;
  const json::Value* columns = dump ? dump->find("columns") : nullptr;
  if (columns && columns->is_array()) {
    const json::Array& list = columns->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) continue;
      auto it = allowed.find(list[i].as_string());
      if (it == allowed.end()) continue;
      allowed.erase(it);
      positions.push_back(i);
      names += ',' + quote_identifier(list[i].as_string());
    }
  }
  if (positions.empty()) return 0;

  // Rows go in by groups of up to kBatch per statement: one statement per
  // row would spend most of its time starting and ending statements. Rows
  // are still inserted in order and the first refused row ends it, with the
  // same message a single-row insert gives.
  constexpr std::size_t kBatch = 32;
  const std::string head =
      "INSERT INTO " + quote_identifier(table) + "(project_id" + names + ") VALUES ";
  std::string tuple = "(?";
  for (std::size_t i = 0; i < positions.size(); ++i) tuple += ",?";
  tuple += ')';
  auto prepare_for = [&](std::size_t n) {
    std::string sql = head;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sql += ',';
      sql += tuple;
    }
    return db.prepare(sql);
  };
  auto single = prepare_for(1);
  if (!single) return std::unexpected(DumpError{DumpError::Database, std::move(single).error()});

  const json::Value* rows = dump->find("rows");
  if (!rows || !rows->is_array()) return 0;
  const json::Array& list = rows->as_array();
  std::optional<sql::Statement> batch;
  const int per_row = static_cast<int>(positions.size()) + 1;

  // Binds rows [from, from+n) to st and runs it.
  auto insert = [&](sql::Statement& st, std::size_t from, std::size_t n) -> Status {
    ORVEL_TRY(st.reset());
    for (std::size_t r = 0; r < n; ++r) {
      const json::Array& cells = list[from + r].as_array();
      int base = static_cast<int>(r) * per_row;
      ORVEL_TRY(st.bind(base + 1, project_id));
      for (std::size_t i = 0; i < positions.size(); ++i) {
        std::size_t p = positions[i];
        ORVEL_TRY(st.bind(base + static_cast<int>(i) + 2,
                          p < cells.size() ? cell_from_json(cells[p]) : sql::Value{}));
      }
    }
    ORVEL_TRY(st.run());
    return ok();
  };

  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t n = std::min(kBatch, list.size() - at);
    bool all_lists = n == kBatch;
    for (std::size_t r = 0; all_lists && r < n; ++r) all_lists = list[at + r].is_array();
    if (all_lists) {
      if (!batch) {
        auto st = prepare_for(kBatch);
        if (!st) return std::unexpected(DumpError{DumpError::Database, std::move(st).error()});
        batch.emplace(std::move(*st));
      }
      Status s = insert(*batch, at, n);
      if (!s) return std::unexpected(DumpError{DumpError::Insert, std::move(s).error()});
      at += n;
      continue;
    }
    // A short tail, or a group holding a row that is not a list: row by row,
    // so the first fault in row order is the one reported.
    for (std::size_t r = 0; r < n; ++r, ++at) {
      if (!list[at].is_array()) return std::unexpected(DumpError{DumpError::BadRow, {}});
      Status s = insert(*single, at, 1);
      if (!s) return std::unexpected(DumpError{DumpError::Insert, std::move(s).error()});
    }
  }
  return static_cast<std::int64_t>(list.size());
}

}  // namespace orvel
