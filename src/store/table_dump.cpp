#include "store/table_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/json/parse.h"
#include "store/row_cache.h"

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

// One row written as the dump writes it. Exact when reading the text back
// stores the same values (no BLOB, no infinite REAL: both are written null).
struct RowText {
  std::string json;
  bool exact = true;
  std::int64_t rowid = 0;
};

// Rows of dumped tables as JSON texts, per table, kept per connection.
class DumpCache final : public sql::ChangeObserver {
 public:
  struct Table {
    std::string columns;  // the column list the texts were written with
    KeptRows<RowText> rows;
  };
  std::map<std::string, Table, std::less<>> tables;

  void row_changed(std::string_view table, std::int64_t rowid) override {
    auto it = tables.find(table);
    if (it != tables.end()) it->second.rows.erase(rowid);
  }
  void all_changed() override { tables.clear(); }
};

Result<RowText> row_text(const sql::Statement& r, int columns) {
  RowText text;
  json::Writer w;
  w.begin_array();
  for (int i = 0; i < columns; ++i) {
    sql::Value v = r.value(i);
    if (std::holds_alternative<sql::Blob>(v) ||
        (std::holds_alternative<double>(v) && !std::isfinite(std::get<double>(v))))
      text.exact = false;
    write_cell(w, v);
  }
  w.end_array();
  text.json = w.take();
  return text;
}

}  // namespace

namespace {

bool kept_form(const json::Style& style) {
  return !style.pretty && !style.sorted && style.exponent == json::Exponent::Plain;
}

// The compact text of a dump's column list, as write_table_dump writes it.
std::string columns_text(const std::vector<std::string>& columns) {
  json::Writer w;
  w.begin_array();
  for (const std::string& c : columns) w.string(c);
  w.end_array();
  return w.take();
}

struct KeptRow {
  std::int64_t rowid;
  const RowText* text;
};

// The project's rows of the table as dump texts with their row ids, in row
// id order, from the kept texts where the rows did not change.
Result<std::vector<KeptRow>> kept_row_texts(sql::Connection& db, std::string_view table,
                                            const std::vector<std::string>& columns,
                                            std::int64_t project_id) {
  ORVEL_ASSIGN(DumpCache * cache, cache_of<DumpCache>(db));
  const std::string names = column_list(columns);
  DumpCache::Table& kept = cache->tables[std::string(table)];
  if (kept.columns != names) {
    kept.rows.clear();
    kept.columns = names;
  }
  const std::string from = " FROM " + quote_identifier(table);
  const RowQueries q{"SELECT rowid" + from + " WHERE project_id=?",
                     "SELECT " + names + ",rowid" + from + " WHERE project_id=?",
                     "SELECT " + names + ",rowid" + from + " WHERE rowid=?"};
  const int n = static_cast<int>(columns.size());
  ORVEL_ASSIGN(std::vector<const RowText*> rows,
               kept_rows(db, kept.rows, q, project_id, [n](const sql::Statement& r) {
                 auto text = row_text(r, n);
                 if (text) text->rowid = *r.i64(n);
                 return text;
               }));
  std::vector<KeptRow> out;
  out.reserve(rows.size());
  for (const RowText* row : rows) out.push_back({row->rowid, row});
  return out;
}

}  // namespace

Status write_table_dump_kept(sql::Connection& db, json::Writer& out, std::string_view table,
                             const std::vector<std::string>& columns, std::int64_t project_id,
                             std::string_view order_by) {
  if (!kept_form(out.style()) || order_by != "rowid" || columns.empty())
    return write_table_dump(db, out, table, columns, project_id, order_by);
  ORVEL_ASSIGN(std::vector<KeptRow> rows, kept_row_texts(db, table, columns, project_id));
  out.begin_object();
  out.key("columns");
  out.raw(columns_text(columns));
  out.key("rows");
  out.begin_array();
  for (const KeptRow& row : rows) out.raw(row.text->json);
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

// Where the rows that already match leave the rows to replace (see
// keep_matching_rows): HEAD stored rows match the dump's first rows, and
// tail_match[i] tells whether stored row i matches the dump row at the same
// place from the back.
struct Window {
  std::size_t head = 0, tail = 0, replaced = 0, incoming = 0;
};

Window plan_window(std::size_t have, std::size_t want, std::size_t head,
                   const std::vector<bool>& tail_match) {
  Window w;
  w.head = head;
  while (w.tail < have - head && w.tail < want - head && tail_match[have - 1 - w.tail]) ++w.tail;
  w.replaced = have - head - w.tail;  // stored rows between head and tail
  w.incoming = want - head - w.tail;  // dump rows between head and tail
  if (w.incoming > w.replaced) {
    w.tail = 0;
    w.replaced = have - head;
    w.incoming = want - head;
  }
  return w;
}

// Replaces the window's stored rows by the window's dump rows of LIST.
std::expected<void, DumpError> replace_window(sql::Connection& db, std::string_view table,
                                              const ChosenColumns& chosen, const json::Array& list,
                                              std::int64_t project_id,
                                              const std::vector<std::int64_t>& rowids,
                                              const Window& w) {
  if (w.replaced > 0) {
    auto gone = sql::execute(
        db,
        "DELETE FROM " + quote_identifier(table) + " WHERE project_id=? AND rowid BETWEEN ? AND ?",
        project_id, rowids[w.head], rowids[w.head + w.replaced - 1]);
    if (!gone) return dump_error(DumpError::Database, std::move(gone).error());
  }
  if (w.incoming == 0) return {};
  if (w.tail == 0)
    return insert_rows(db, table, chosen, list, w.head, list.size(), project_id, nullptr);
  std::vector<std::int64_t> reused(
      rowids.begin() + static_cast<std::ptrdiff_t>(w.head),
      rowids.begin() + static_cast<std::ptrdiff_t>(w.head + w.incoming));
  return insert_rows(db, table, chosen, list, w.head, w.head + w.incoming, project_id, &reused);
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
  return replace_window(db, table, chosen, list, project_id, rowids,
                        plan_window(have, want, head, tail_match));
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

// ---- dumps given as text ----

namespace {

// Moves I from the opening quote of a string of T past its closing quote.
bool skip_string(std::string_view t, std::size_t& i) {
  for (std::size_t from = i + 1;;) {
    const auto* q = static_cast<const char*>(std::memchr(t.data() + from, '"', t.size() - from));
    if (!q) return false;
    const std::size_t at = static_cast<std::size_t>(q - t.data());
    std::size_t slashes = 0;
    while (at - slashes > i + 1 && t[at - slashes - 1] == '\\') ++slashes;
    from = at + 1;
    if (slashes % 2 == 0) {
      i = from;
      return true;
    }
  }
}

// Moves I past one JSON value of T: a string, a bracketed value (strings
// inside skipped whole) or a scalar up to the next separator. Only brackets
// and strings are looked at: what matters is read by the JSON reader later.
bool skip_value(std::string_view t, std::size_t& i) {
  const std::size_t n = t.size();
  if (i >= n) return false;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < n) {
      const char c = t[i];
      if (c == '"') {
        if (!skip_string(t, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  const std::size_t start = i;
  while (i < n && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i > start;
}

}  // namespace

std::optional<std::vector<std::string_view>> array_spans(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string_view> out;
  std::size_t i = 1;
  if (text[i] == ']') return i + 1 == text.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    const std::size_t start = i;
    if (!skip_value(text, i)) return std::nullopt;
    out.push_back(text.substr(start, i - start));
    if (i >= text.size()) return std::nullopt;
    if (text[i] == ']') return i + 1 == text.size() ? std::optional(out) : std::nullopt;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> object_spans(
    std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t i = 1;
  if (text[i] == '}') return i + 1 == text.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    if (text[i] != '"') return std::nullopt;
    const std::size_t key_end = text.find('"', i + 1);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key = text.substr(i + 1, key_end - i - 1);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    i = key_end + 1;
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    const std::size_t start = ++i;
    if (!skip_value(text, i)) return std::nullopt;
    out.emplace_back(key, text.substr(start, i - start));
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') return i + 1 == text.size() ? std::optional(out) : std::nullopt;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
}

Result<bool> dump_text_is_current(sql::Connection& db, std::string_view table,
                                  std::string_view dump_text, std::int64_t project_id) {
  ORVEL_ASSIGN(std::vector<std::string> columns, dump_columns(db, table));
  if (columns.empty()) return false;
  json::Writer out;
  ORVEL_TRY(write_table_dump_kept(db, out, table, columns, project_id, "rowid"));
  return out.text() == dump_text;
}

Result<bool> replace_table_dump_text(sql::Connection& db, std::string_view table,
                                     std::string_view dump_text, std::int64_t project_id) {
  ORVEL_ASSIGN(std::vector<std::string> columns, dump_columns(db, table));
  if (columns.empty()) return false;
  // {"columns":[...],"rows":[...]} with the live column list, as written.
  auto parts = object_spans(dump_text);
  if (!parts || parts->size() != 2 || (*parts)[0].first != "columns" ||
      (*parts)[1].first != "rows" || (*parts)[0].second != columns_text(columns))
    return false;
  auto texts = array_spans((*parts)[1].second);
  if (!texts) return false;

  ORVEL_ASSIGN(std::vector<KeptRow> stored, kept_row_texts(db, table, columns, project_id));
  const std::size_t have = stored.size();
  const std::size_t want = texts->size();
  // A stored row matches when reading the dump row back would store the
  // same values: the same text, written exactly.
  auto same = [&](std::size_t i, std::size_t j) {
    return stored[i].text->exact && stored[i].text->json == (*texts)[j];
  };
  std::size_t head = 0;
  while (head < have && head < want && same(head, head)) ++head;
  std::vector<bool> tail_match(have, false);
  for (std::size_t i = 0; i < have; ++i) {
    const std::size_t back = have - i;
    if (back <= want) tail_match[i] = same(i, want - back);
  }
  const Window w = plan_window(have, want, head, tail_match);
  // Only the rows that go in are read as JSON.
  json::Array list(want);
  const std::size_t last = w.tail == 0 ? want : w.head + w.incoming;
  for (std::size_t j = w.head; j < last; ++j) {
    auto row = json::parse((*texts)[j]);
    if (!row || !row->is_array()) return false;
    list[j] = std::move(*row);
  }
  ChosenColumns chosen;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    chosen.positions.push_back(c);
    chosen.names += ',' + quote_identifier(columns[c]);
  }
  chosen.covers_table = true;
  std::vector<std::int64_t> rowids;
  rowids.reserve(have);
  for (const KeptRow& row : stored) rowids.push_back(row.rowid);
  return replace_window(db, table, chosen, list, project_id, rowids, w).has_value();
}

}  // namespace orvel
