// Rows of a project's tables kept beside the connection as last read, so that
// reading a project again costs a look at which rows it has and a read of
// only those that changed.
//
// Who keeps them right: nobody by hand. Each cache is a change observer of
// the connection (core/sqlite.h), which tells it of every row inserted,
// updated or deleted through it, of every rollback (of a transaction or a
// savepoint) and of a database copied over it; cache_of() first looks for
// commits of other connections and schema changes. A row is dropped the
// moment it changes and read afresh when next asked for; everything is
// dropped when rows may have changed without a word. A writer of project rows
// therefore needs no call of its own, inside a transaction or not. The
// engine tells of rows of tables with row ids only: every table of the
// schema has them (row_cache_test checks), and a kept row is found by it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// The cache of type T kept beside the connection, made on first use. Every
// use first looks for changes the connection cannot see.
template <class T>
Result<T*> cache_of(sql::Connection& db) {
  static const char key = 0;
  ORVEL_TRY(db.notice_outside_changes());
  sql::ChangeObserver* found = db.observer(&key);
  if (!found) found = &db.add_observer(&key, std::make_unique<T>());
  return static_cast<T*>(found);
}

// One table's kept rows by row id, as the reader made them.
template <class Entry>
using KeptRows = std::unordered_map<std::int64_t, Entry>;

// Kept rows of one table, at most this many, so that reading many projects
// cannot grow a cache without end: past it the table's rows start afresh.
inline constexpr std::size_t kMaxKeptRows = 60000;

// The three statements that read one project's rows of a table, the last two
// with the same columns, row id last (no ordering: it is done here):
//   ids:  "SELECT rowid FROM t WHERE project_id=?"
//   rows: "SELECT <columns>,rowid FROM t WHERE project_id=?"
//   one:  "SELECT <columns>,rowid FROM t WHERE rowid=?"
struct RowQueries {
  std::string ids, rows, one;
};

// The entries of the project's rows in row id order: kept ones as
// they are, the others made by READ(statement) from the current row and kept.
// A few missing rows are read one by one, many in one pass over the project.
template <class Entry, class Read>
Result<std::vector<const Entry*>> kept_rows(sql::Connection& db, KeptRows<Entry>& kept,
                                            const RowQueries& q, std::int64_t project_id,
                                            const Read& read) {
  if (kept.size() > kMaxKeptRows) kept.clear();
  std::vector<std::int64_t> ids;
  std::size_t missing = 0;
  {
    ORVEL_ASSIGN(sql::Statement st, db.prepare_cached(q.ids));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(0));
      ids.push_back(id);
      missing += kept.contains(id) ? 0 : 1;
      return ok();
    }));
  }
  std::sort(ids.begin(), ids.end());
  if (missing) {
    constexpr std::size_t kReadOneByOne = 16;
    const bool scan = missing > kReadOneByOne;
    ORVEL_ASSIGN(sql::Statement st, db.prepare_cached(scan ? q.rows : q.one));
    auto take = [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(r.column_count() - 1));
      if (kept.contains(id)) return ok();
      ORVEL_ASSIGN(Entry entry, read(r));
      kept.emplace(id, std::move(entry));
      return ok();
    };
    if (scan) {
      ORVEL_TRY(st.bind_all(project_id));
      ORVEL_TRY(sql::each_row(st, take));
    } else {
      for (std::int64_t id : ids) {
        if (kept.contains(id)) continue;
        ORVEL_TRY(st.reset());
        ORVEL_TRY(st.bind_all(id));
        ORVEL_TRY(sql::each_row(st, take));
      }
    }
  }
  std::vector<const Entry*> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto it = kept.find(id);
    if (it == kept.end()) return fail("row " + std::to_string(id) + " vanished while read");
    out.push_back(&it->second);
  }
  return out;
}

}  // namespace orvel
