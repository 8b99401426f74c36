#include "store/table_dump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace orvel {

Result<std::vector<std::string>> table_columns(sql::Connection& db, std::string_view table) {
  // The table-valued form takes the name as a bound value, never as SQL.
  ORVEL_ASSIGN(auto st,
               sql::query(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", table));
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
    case sql::Type::Integer:
      out.integer(std::get<std::int64_t>(value));
      break;
    case sql::Type::Real:
      out.number(std::get<double>(value));
      break;  // non-finite: null
    case sql::Type::Text:
      out.string(std::get<std::string>(value));
      break;
    case sql::Type::Null:
    case sql::Type::Blob:
      out.null();
      break;
  }
}

sql::Value cell_from_json(const json::Value& cell) {
  switch (cell.type()) {
    case json::Type::String:
      return cell.as_string();
    case json::Type::Int:
      return cell.as_int();
    case json::Type::UInt: {
      std::uint64_t u = cell.as_uint();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case json::Type::Double:
      return cell.as_double();
    case json::Type::Bool:
      return std::int64_t{cell.as_bool() ? 1 : 0};
    default:
      return std::monostate{};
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
    ORVEL_ASSIGN(auto st, db.prepare_cached(sql));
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

namespace {

std::unexpected<DumpError> dump_error(DumpError::Kind kind, std::string message = {}) {
  return std::unexpected(DumpError{kind, std::move(message)});
}

// The dump's columns that are live columns of the table, first use only.
struct ChosenColumns {
  std::vector<std::size_t> positions;  // in the dump's list
  std::string names;                   // ",\"a\",\"b\"", quoted, in dump order
  bool covers_table = false;           // every live column but project_id is among them
};

std::expected<ChosenColumns, DumpError> choose_columns(sql::Connection& db, std::string_view table,
                                                       const json::Value* dump) {
  auto live = table_columns(db, table);
  if (!live) return dump_error(DumpError::Database, std::move(live).error());
  std::unordered_set<std::string_view> allowed(live->begin(), live->end());
  // The rows always land in this project: a dump cannot name its own.
  allowed.erase("project_id");

  ChosenColumns out;
  const json::Value* columns = dump ? dump->find("columns") : nullptr;
  if (columns && columns->is_array()) {
    const json::Array& list = columns->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) continue;
      auto it = allowed.find(list[i].as_string());
      if (it == allowed.end()) continue;
      allowed.erase(it);
      out.positions.push_back(i);
      out.names += ',' + quote_identifier(list[i].as_string());
    }
  }
  out.covers_table = allowed.empty();
  return out;
}

const json::Array* dump_rows(const json::Value* dump) {
  const json::Value* rows = dump ? dump->find("rows") : nullptr;
  return rows && rows->is_array() ? &rows->as_array() : nullptr;
}

// Inserts rows [from, to) of `list`, in order. With `rowids`, row i takes
// the row id rowids[i - from]; otherwise the table gives new ones.
std::expected<void, DumpError> insert_rows(sql::Connection& db, std::string_view table,
                                           const ChosenColumns& chosen, const json::Array& list,
                                           std::size_t from, std::size_t to,
                                           std::int64_t project_id,
                                           const std::vector<std::int64_t>* rowids) {
  // Rows go in by groups of up to kBatch per statement: one statement per
  // row would spend most of its time starting and ending statements. Rows
  // are still inserted in order and the first refused row ends it, with the
  // same message a single-row insert gives.
  constexpr std::size_t kBatch = 32;
  const std::vector<std::size_t>& positions = chosen.positions;
  const std::string head = "INSERT INTO " + quote_identifier(table) +
                           (rowids ? "(rowid,project_id" : "(project_id") + chosen.names +
                           ") VALUES ";
  const std::size_t per_row = positions.size() + (rowids ? 2 : 1);
  auto prepare_for = [&](std::size_t n) {
    return db.prepare_cached(head + sql::value_tuples(per_row, n));
  };

  // Binds rows [at, at+n) to st and runs it.
  auto insert = [&](sql::Statement& st, std::size_t at, std::size_t n) -> Status {
    ORVEL_TRY(st.reset());
    int p = 0;
    for (std::size_t r = at; r < at + n; ++r) {
      const json::Array& cells = list[r].as_array();
      if (rowids) ORVEL_TRY(st.bind(++p, (*rowids)[r - from]));
      ORVEL_TRY(st.bind(++p, project_id));
      for (std::size_t c : positions)
        ORVEL_TRY(st.bind(++p, c < cells.size() ? cell_from_json(cells[c]) : sql::Value{}));
    }
    ORVEL_TRY(st.run());
    return ok();
  };

  std::size_t at = from;
  while (at < to) {
    std::size_t n = std::min(kBatch, to - at);
    bool all_lists = n == kBatch;
    for (std::size_t r = 0; all_lists && r < n; ++r) all_lists = list[at + r].is_array();
    if (all_lists) {
      auto st = prepare_for(kBatch);
      if (!st) return dump_error(DumpError::Database, std::move(st).error());
      Status s = insert(*st, at, n);
      if (!s) return dump_error(DumpError::Insert, std::move(s).error());
      at += n;
      continue;
    }
    // A short tail, or a group holding a row that is not a list: row by row,
    // so the first fault in row order is the one reported.
    auto single = prepare_for(1);
    if (!single) return dump_error(DumpError::Database, std::move(single).error());
    for (std::size_t r = 0; r < n; ++r, ++at) {
      if (!list[at].is_array()) return dump_error(DumpError::BadRow);
      Status s = insert(*single, at, 1);
      if (!s) return dump_error(DumpError::Insert, std::move(s).error());
    }
  }
  return {};
}

// True when the stored cell holds exactly what inserting the JSON cell would
// store: the same storage class and the same value (reals bit for bit).
bool same_cell(const sql::Statement& st, int column, const json::Value* cell) {
  const sql::Type stored = st.column_type(column);
  const json::Type kind = cell ? cell->type() : json::Type::Null;
  auto same_real = [&](double want) {
    if (stored != sql::Type::Real) return false;
    double have = *st.f64(column);
    return std::memcmp(&have, &want, sizeof have) == 0;
  };
  switch (kind) {
    case json::Type::String:
      return stored == sql::Type::Text && *st.text_view(column) == cell->as_string();
    case json::Type::Int:
      return stored == sql::Type::Integer && *st.i64(column) == cell->as_int();
    case json::Type::UInt: {
      std::uint64_t u = cell->as_uint();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return same_real(static_cast<double>(u));
      return stored == sql::Type::Integer && *st.i64(column) == static_cast<std::int64_t>(u);
    }
    case json::Type::Double:
      return same_real(cell->as_double());
    case json::Type::Bool:
      return stored == sql::Type::Integer && *st.i64(column) == (cell->as_bool() ? 1 : 0);
    default:
      return stored == sql::Type::Null;
  }
}

bool same_row(const sql::Statement& st, const ChosenColumns& chosen, const json::Value& row) {
  if (!row.is_array()) return false;
  const json::Array& cells = row.as_array();
  for (std::size_t i = 0; i < chosen.positions.size(); ++i) {
    std::size_t p = chosen.positions[i];
    if (!same_cell(st, static_cast<int>(i) + 1, p < cells.size() ? &cells[p] : nullptr))
      return false;
  }
  return true;
}

// The project's rows of the table made equal to the dump's rows while the
// rows that already match stay where they are. The row ids keep the dump's
// order: a matching head and tail stay, the rows between are replaced,
// taking the row ids of the rows they replace when there are enough of
// them, else the tail is replaced too and the new rows go after the head.
std::expected<void, DumpError> keep_matching_rows(sql::Connection& db, std::string_view table,
                                                  const ChosenColumns& chosen,
                                                  const json::Array& list,
                                                  std::int64_t project_id) {
  auto failed = [](std::string e) { return dump_error(DumpError::Database, std::move(e)); };
  const std::string name = quote_identifier(table);
  auto count =
      sql::query_i64(db, "SELECT count(*) FROM " + name + " WHERE project_id=?", project_id);
  if (!count) return failed(std::move(count).error());
  const std::size_t have = static_cast<std::size_t>(*count);
  const std::size_t want = list.size();

  // One pass over the stored rows: each is compared with the dump row at the
  // same place from the front and at the same place from the back.
  std::vector<std::int64_t> rowids;
  rowids.reserve(have);
  std::size_t head = 0;
  std::vector<bool> tail_match;
  tail_match.reserve(have);
  {
    auto st = sql::query(
        db, "SELECT rowid" + chosen.names + " FROM " + name + " WHERE project_id=? ORDER BY rowid",
        project_id);
    if (!st) return failed(std::move(st).error());
    for (std::size_t i = 0;; ++i) {
      auto more = st->step();
      if (!more) return failed(std::move(more).error());
      if (!*more) break;
      if (i >= have) return failed("row count changed");
      rowids.push_back(*st->i64(0));
      std::optional<bool> front;
      if (head == i && i < want) {
        front = same_row(*st, chosen, list[i]);
        if (*front) ++head;
      }
      const std::size_t back = have - i;  // 1 for the last row
      bool same_back = false;
      if (back <= want) {
        const std::size_t j = want - back;
        same_back = front && j == i ? *front : same_row(*st, chosen, list[j]);
      }
      tail_match.push_back(same_back);
    }
    if (rowids.size() != have) return failed("row count changed");
  }
  std::size_t tail = 0;
  while (tail < have - head && tail < want - head && tail_match[have - 1 - tail]) ++tail;

  std::size_t replaced = have - head - tail;  // stored rows between head and tail
  std::size_t incoming = want - head - tail;  // dump rows between head and tail
  if (incoming > replaced) {
    tail = 0;
    replaced = have - head;
    incoming = want - head;
  }
  if (replaced > 0) {
    auto gone =
        sql::execute(db, "DELETE FROM " + name + " WHERE project_id=? AND rowid BETWEEN ? AND ?",
                     project_id, rowids[head], rowids[head + replaced - 1]);
    if (!gone) return failed(std::move(gone).error());
  }
  if (incoming == 0) return {};
  if (tail == 0) return insert_rows(db, table, chosen, list, head, want, project_id, nullptr);
  std::vector<std::int64_t> reused(rowids.begin() + static_cast<std::ptrdiff_t>(head),
                                   rowids.begin() + static_cast<std::ptrdiff_t>(head + incoming));
  return insert_rows(db, table, chosen, list, head, head + incoming, project_id, &reused);
}

}  // namespace

std::expected<std::int64_t, DumpError> insert_table_dump(sql::Connection& db,
                                                         std::string_view table,
                                                         const json::Value* dump,
                                                         std::int64_t project_id) {
  auto chosen = choose_columns(db, table, dump);
  if (!chosen) return std::unexpected(std::move(chosen).error());
  if (chosen->positions.empty()) return 0;
  {
    // Prepared before the rows are looked at, so a table that cannot take
    // them fails the same way with or without rows.
    auto single =
        db.prepare_cached("INSERT INTO " + quote_identifier(table) + "(project_id" + chosen->names +
                          ") VALUES " + sql::value_tuples(chosen->positions.size() + 1, 1));
    if (!single) return dump_error(DumpError::Database, std::move(single).error());
  }
  const json::Array* list = dump_rows(dump);
  if (!list) return 0;
  auto done = insert_rows(db, table, *chosen, *list, 0, list->size(), project_id, nullptr);
  if (!done) return std::unexpected(std::move(done).error());
  return static_cast<std::int64_t>(list->size());
}

std::expected<void, DumpError> replace_table_dump(sql::Connection& db, std::string_view table,
                                                  const json::Value* dump,
                                                  std::int64_t project_id) {
  const std::string delete_all = "DELETE FROM " + quote_identifier(table) + " WHERE project_id=?";
  auto chosen = choose_columns(db, table, dump);
  const json::Array* list = dump_rows(dump);
  // Keeping rows is only an equal answer when the dump sets every column of
  // a row (else a replaced row would take the columns' defaults) and every
  // row id is free to keep (not named by the dump itself).
  if (chosen && chosen->covers_table && !chosen->positions.empty() && list &&
      chosen->names.find("\"rowid\"") == std::string::npos) {
    auto sp = sql::Transaction::begin(db);
    if (!sp) return dump_error(DumpError::Database, std::move(sp).error());
    if (keep_matching_rows(db, table, *chosen, *list, project_id)) {
      Status s = sp->commit();
      if (!s) return dump_error(DumpError::Database, std::move(s).error());
      return {};
    }
    // Any fault: the rows go back as they were and the plain way below
    // reports it exactly as it always has.
  }
  auto gone = sql::execute(db, delete_all, project_id);
  if (!gone) return dump_error(DumpError::Database, std::move(gone).error());
  auto done = insert_table_dump(db, table, dump, project_id);
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

}  // namespace orvel
