// A thin RAII layer over SQLite: one connection, prepared statements with
// bound parameters, transactions that roll back when dropped, and typed
// column reads whose failures carry the texts the rest of the program shows.
//
// Values are never spliced into SQL: every statement takes its values through
// `?` parameters. Errors are the engine's own message (sqlite3_errmsg), or
// one of the layer's fixed texts:
//   "Query returned no rows"
//   "Invalid column type {type} at index: {i}, name: {name}"
//   "Integer {value} out of range at index {i}"
//   "Invalid column count {n}, expected {m}"   (read_row: query and record differ)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace orvel::sql {

inline constexpr const char* kNoRows = "Query returned no rows";

// The storage class of a value as the engine keeps it.
enum class Type { Null, Integer, Real, Text, Blob };
const char* type_name(Type t);  // "Null", "Integer", "Real", "Text", "Blob"

struct Blob {
  std::vector<unsigned char> bytes;
  bool operator==(const Blob&) const = default;
};

// One column value with its storage class kept (for table dumps and copies).
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
Type value_type(const Value& v);

// A parameter to bind. Optional values bind NULL when empty.
using Param = Value;
inline Param null() { return std::monostate{}; }

class Statement;

// What a cache kept beside a connection is told of changes to the main
// database, so that it never answers rows that are no longer there. The
// connection tells it of every change it can see; what it cannot see (a
// commit of another connection, a schema change) is told when someone calls
// Connection::notice_outside_changes, which every cache does before it
// answers.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  // A row of a table of the main database was inserted, updated or deleted
  // through this connection, by a statement of the program or by a trigger
  // or foreign-key action (a whole-table DELETE too: the connection turns
  // off the shortcut that would empty a table without telling).
  virtual void row_changed(std::string_view table, std::int64_t rowid) = 0;
  // Any row may have changed: a rollback of a transaction or of a savepoint
  // (rows come back without a word), a database copied over this one, a
  // commit of another connection, a schema change.
  virtual void all_changed() = 0;
};

namespace detail {
struct ChangeFeed;

// Runs STEP on each value in order until one fails: that failure, or ok.
// Nothing is assigned while the steps succeed, since rows are bound and read
// by the million.
template <class Step, class... Ts>
Status until_failure(Step step, Ts&... values) {
  Status failed = ok();
  [[maybe_unused]] auto one = [&](auto& v) {  // unused without values
    Status s = step(v);
    if (s) return true;
    failed = std::move(s);
    return false;
  };
  (void)(one(values) && ...);
  return failed;
}
}  // namespace detail

// A prepared statement kept by its connection for reuse. A statement that
// is handed out is marked busy; when the connection goes away first, the
// slot is left to the statement, which then finalizes it itself.
struct StatementSlot {
  sqlite3_stmt* stmt = nullptr;
  bool busy = false;
  bool orphaned = false;
  bool rolls_back = false;  // a ROLLBACK or ROLLBACK TO statement
};

class Connection {
 public:
  // Default flags: read-write, create, URI names, no per-connection mutex.
  static Result<Connection> open(const std::string& path, int busy_timeout_ms = 5000);
  static Result<Connection> open_with_flags(const std::string& path, int flags,
                                            int busy_timeout_ms);

  Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // Runs a batch of statements with no parameters; rows they answer are ignored.
  Status exec(std::string_view batch);
  Result<Statement> prepare(std::string_view sql);
  // The same, from the connection's cache of prepared statements: SQL run
  // again and again is parsed once. A statement comes back to the cache,
  // reset and with its bindings cleared, when the returned object is
  // dropped; while it is out, the same SQL gets a statement of its own.
  Result<Statement> prepare_cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  std::string errmsg() const;

  // ---- caches beside the connection ----
  // The observer kept under KEY (any address the caller owns), or null.
  ChangeObserver* observer(const void* key) const;
  // Keeps OBSERVER for the life of the connection under KEY and answers it.
  ChangeObserver& add_observer(const void* key, std::unique_ptr<ChangeObserver> observer);
  // Tells every observer that any row may have changed.
  void note_all_changed();
  // Looks for what the connection cannot see happen (a commit of another
  // connection, a changed schema, as after VACUUM or a migration) and, when
  // there is any since the last look, tells every observer.
  Status notice_outside_changes();

 private:
  friend class Statement;
  friend class Transaction;
  explicit Connection(sqlite3* db);
  void drop_cache();
  // Prepares one statement; `rolls_back` tells whether it is a rollback.
  int prepare_one(const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail,
                  bool* rolls_back);
  sqlite3* db_ = nullptr;
  // Keyed by the SQL text; bounded so SQL built from data cannot grow it.
  std::map<std::string, std::unique_ptr<StatementSlot>, std::less<>> cache_;
  // The hooks' state and the observers; on the heap so that a moved
  // connection keeps the address the engine calls back with.
  std::unique_ptr<detail::ChangeFeed> feed_;
};

// A prepared statement. Bind parameters (1-based, as SQLite counts), then
// step through rows; column reads are 0-based.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(other.db_),
        slot_(std::exchange(other.slot_, nullptr)),
        rollback_feed_(std::exchange(other.rollback_feed_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind(int index, const Param& value);
  // Typed binds without building a Param first.
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, std::int64_t{value}); }
  Status bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::monostate);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::monostate{});
  }
  // Binds every value in order from parameter 1.
  template <class... Ts>
  Status bind_all(const Ts&... values) {
    int i = 0;
    return detail::until_failure([&](const auto& v) { return bind(++i, v); }, values...);
  }
  Status reset();  // rewind for another run; bindings stay

  // Advances one row: true when a row is ready, false when done.
  Result<bool> step();
  // Runs to completion; returns the number of rows changed.
  Result<std::int64_t> run();

  int column_count() const;
  std::string column_name(int i) const;
  Type column_type(int i) const;

  Value value(int i) const;
  Result<std::int64_t> i64(int i) const;
  Result<std::optional<std::int64_t>> opt_i64(int i) const;
  // A number: a stored integer or real, as a double.
  Result<double> f64(int i) const;
  Result<std::optional<double>> opt_f64(int i) const;
  Result<std::string> text(int i) const;
  // A text column read in place: valid until the next step, reset or read
  // of the same column. Fails like text() on any other storage class.
  Result<std::string_view> text_view(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  // A stored integer read as a truth value: true when not 0.
  Result<bool> boolean(int i) const;
  // An integer that must fit [lo, hi]; otherwise the out-of-range text.
  Result<std::int64_t> ranged(int i, std::int64_t lo, std::int64_t hi) const;

  static Param to_param(const Param& p) { return p; }
  static Param to_param(std::int64_t v) { return v; }
  static Param to_param(int v) { return std::int64_t{v}; }
  static Param to_param(bool v) { return std::int64_t{v ? 1 : 0}; }
  static Param to_param(double v) { return v; }
  static Param to_param(std::string_view v) { return std::string(v); }
  static Param to_param(const std::string& v) { return v; }
  static Param to_param(const char* v) { return std::string(v); }
  template <class T>
  static Param to_param(const std::optional<T>& v) {
    return v ? to_param(*v) : null();
  }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, StatementSlot* slot = nullptr,
            detail::ChangeFeed* rollback_feed = nullptr)
      : stmt_(stmt), db_(db), slot_(slot), rollback_feed_(rollback_feed) {}
  sqlite3_value* cell(int i) const;
  std::string type_error(int i) const;
  // Column I's value V (an integer or a real) as a double.
  Result<double> number(sqlite3_value* v, int i) const;
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  StatementSlot* slot_ = nullptr;  // set when the statement belongs to a cache
  // Set on a rollback statement: each run tells the observers.
  detail::ChangeFeed* rollback_feed_ = nullptr;
};

// A transaction begun with BEGIN DEFERRED, or a savepoint when the
// connection is already inside one, so an operation that keeps its writes
// all-or-nothing can also run inside a caller's larger transaction.
// Dropped without commit() it rolls back.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        savepoint_(other.savepoint_),
        changes_(other.changes_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  Transaction(Connection* conn, bool savepoint, std::int64_t changes)
      : conn_(conn), savepoint_(savepoint), changes_(changes) {}
  Connection* conn_;
  bool savepoint_;
  std::int64_t changes_;  // the main database's rows the connection changed when it began
};

// Work that must be stored in the same transaction as the first change this
// thread commits while it is in scope: the outermost transaction that
// changed rows runs RIDE on its connection just before its COMMIT, and a
// failing RIDE rolls that transaction back. It rides once; later
// transactions of the thread commit without it. A record that a change
// happened (a request id run once, say) is then never apart from the change.
class CommitRider {
 public:
  explicit CommitRider(std::function<Status(Connection&)> ride);
  ~CommitRider();
  CommitRider(const CommitRider&) = delete;
  CommitRider& operator=(const CommitRider&) = delete;
  // Whether a transaction committed with it.
  bool rode() const { return rode_; }

 private:
  friend class Transaction;
  std::function<Status(Connection&)> ride_;
  CommitRider* outer_;
  bool rode_ = false;
};

// The VALUES list of a multi-row insert: `rows` groups of `columns` marks,
// "(?,?),(?,?)" for 2 and 2. One statement that carries many rows spends far
// less than one statement run per row.
std::string value_tuples(std::size_t columns, std::size_t rows);

// Prepares SQL, binds the values and runs it to completion; returns rows changed.
template <class... Ts>
Result<std::int64_t> execute(Connection& conn, std::string_view sql, const Ts&... values) {
  auto st = query(conn, sql, values...);
  if (!st) return fail(std::move(st).error());
  return st->run();
}

// Prepares SQL (through the connection's cache) and binds the values; step
// through the rows or use each_row.
template <class... Ts>
Result<Statement> query(Connection& conn, std::string_view sql, const Ts&... values) {
  auto st = conn.prepare_cached(sql);
  if (!st) return fail(std::move(st).error());
  ORVEL_TRY(st->bind_all(values...));
  return std::move(*st);
}

// Calls read(statement) for every remaining row; stops at the first failure,
// of a step or of read (which returns a Status).
template <class F>
Status each_row(Statement& st, F&& read) {
  for (;;) {
    auto has = st.step();
    if (!has) return fail(std::move(has).error());
    if (!*has) return ok();
    ORVEL_TRY(read(static_cast<const Statement&>(st)));
  }
}

// ---- typed row reads ----
//
// A column is read by the type of what receives it: std::int64_t (and other
// integers, which must fit), double (from an integer or a real), bool (an
// integer, true when not 0), std::string (text), Value (anything), and
// std::optional of these (NULL gives none). The failures are the typed
// reads' own texts, as with i64(), text() and the others.

Status read_column(const Statement& r, int i, std::int64_t& out);
Status read_column(const Statement& r, int i, double& out);
Status read_column(const Statement& r, int i, bool& out);
Status read_column(const Statement& r, int i, std::string& out);
Status read_column(const Statement& r, int i, Value& out);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, std::int64_t>)
Status read_column(const Statement& r, int i, I& out) {
  constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  constexpr auto hi = std::numeric_limits<I>::max() > std::uint64_t{INT64_MAX}
                          ? INT64_MAX
                          : static_cast<std::int64_t>(std::numeric_limits<I>::max());
  auto v = r.ranged(i, lo, hi);
  if (!v) return fail(std::move(v).error());
  out = static_cast<I>(*v);
  return ok();
}

template <class T>
Status read_column(const Statement& r, int i, std::optional<T>& out) {
  if (r.column_type(i) == Type::Null) {
    out.reset();
    return ok();
  }
  T value{};
  ORVEL_TRY(read_column(r, i, value));
  out = std::move(value);
  return ok();
}

// Reads columns 0, 1, ... of the current row into `out...` in order; the
// first failure ends it.
//   ORVEL_TRY(sql::read_columns(row, s.id, s.code, s.plot.area));
template <class... Ts>
Status read_columns(const Statement& r, Ts&... out) {
  int i = 0;
  return detail::until_failure([&](auto& o) { return read_column(r, i++, o); }, out...);
}

namespace detail {

// Converts to anything: counts the members of an aggregate by how many of
// these its braces take.
struct AnyMember {
  template <class T>
  operator T&() const&&;
};

template <class T, class... A>
consteval std::size_t member_count() {
  if constexpr (requires { T{std::declval<A>()..., AnyMember{}}; })
    return member_count<T, A..., AnyMember>();
  else
    return sizeof...(A);
}

template <class T>
concept TupleLike = requires { std::tuple_size<T>::value; };

template <class T>
constexpr std::size_t row_width() {
  if constexpr (TupleLike<T>)
    return std::tuple_size_v<T>;
  else
    return member_count<T>();
}

template <class T>
Status read_members(const Statement& r, T& out) {
  constexpr std::size_t N = row_width<T>();
  static_assert(N <= 16, "read_row reads records of at most 16 members");
  if constexpr (N == 0) {
    return ok();
  } else if constexpr (N == 1) {
    auto& [m0] = out;
    return read_columns(r, m0);
  } else if constexpr (N == 2) {
    auto& [m0, m1] = out;
    return read_columns(r, m0, m1);
  } else if constexpr (N == 3) {
    auto& [m0, m1, m2] = out;
    return read_columns(r, m0, m1, m2);
  } else if constexpr (N == 4) {
    auto& [m0, m1, m2, m3] = out;
    return read_columns(r, m0, m1, m2, m3);
  } else if constexpr (N == 5) {
    auto& [m0, m1, m2, m3, m4] = out;
    return read_columns(r, m0, m1, m2, m3, m4);
  } else if constexpr (N == 6) {
    auto& [m0, m1, m2, m3, m4, m5] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5);
  } else if constexpr (N == 7) {
    auto& [m0, m1, m2, m3, m4, m5, m6] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6);
  } else if constexpr (N == 8) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7);
  } else if constexpr (N == 9) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8);
  } else if constexpr (N == 10) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9);
  } else if constexpr (N == 11) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
  } else if constexpr (N == 12) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11);
  } else if constexpr (N == 13) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12);
  } else if constexpr (N == 14) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13);
  } else if constexpr (N == 15) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
  } else if constexpr (N == 16) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = out;
    return read_columns(r, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
  }
}

}  // namespace detail

// The current row read into a new T, column i into T's i-th member in
// declaration order (std::pair and std::tuple by position). T is a plain
// struct of readable members without base classes; the row must have
// exactly as many columns as T has members.
//   struct Link { std::int64_t seq; std::string pred, succ; };
//   ORVEL_ASSIGN(Link l, sql::read_row<Link>(st));
template <class T>
Result<T> read_row(const Statement& r) {
  constexpr std::size_t n = detail::row_width<T>();
  if (r.column_count() != static_cast<int>(n)) {
    return fail("Invalid column count " + std::to_string(r.column_count()) + ", expected " +
                std::to_string(n));
  }
  T out{};
  ORVEL_TRY(detail::read_members(r, out));
  return out;
}

// Every remaining row of the statement, each read as read_row<T> does.
template <class T>
Result<std::vector<T>> read_rows(Statement& st) {
  std::vector<T> out;
  ORVEL_TRY(each_row(st, [&](const Statement& r) -> Status {
    ORVEL_ASSIGN(T row, read_row<T>(r));
    out.push_back(std::move(row));
    return ok();
  }));
  return out;
}

// Prepares SQL, binds the values and steps to the first row; fails with
// "Query returned no rows" when there is none. Read columns from the result.
template <class... Ts>
Result<Statement> query_row(Connection& conn, std::string_view sql, const Ts&... values) {
  auto st = query(conn, sql, values...);
  if (!st) return fail(std::move(st).error());
  auto has_row = st->step();
  if (!has_row) return fail(std::move(has_row).error());
  if (!*has_row) return fail(kNoRows);
  return std::move(*st);
}

// The first column of the first row as an integer (count(*), max(id), ...).
template <class... Ts>
Result<std::int64_t> query_i64(Connection& conn, std::string_view sql, const Ts&... values) {
  auto st = query_row(conn, sql, values...);
  if (!st) return fail(std::move(st).error());
  return st->i64(0);
}

}  // namespace orvel::sql

// Assigns the value of EXPR (a Result) to TARGET, an existing variable or
// field, or returns EXPR's error from the enclosing function.
#define ORVEL_READ(target, expr)                                            \
  do {                                                                      \
    auto orvel_read_ = (expr);                                              \
    if (!orvel_read_) return ::orvel::fail(std::move(orvel_read_).error()); \
    target = std::move(*orvel_read_);                                       \
  } while (0)

// ---- Online backup ----
//
// Whole-database copies through SQLite's online backup interface, and the
// settings a connection to a file from outside is opened with.
struct sqlite3_backup;

namespace orvel::sql {

// What one step of an online copy did. Busy and locked are states, not
// errors, so that each caller chooses whether to wait and try again.
enum class BackupStep { kMore, kDone, kBusy, kLocked };

// Copies the main database of `source` over the main database of `dest`,
// page by page. The destination is written inside one transaction of the
// copy: dropped before the last step, or after a failed step, the copy ends
// and the destination keeps what it held before.
//
//   ORVEL_ASSIGN(sql::Backup copy, sql::Backup::start(dest, source));
//   for (;;) { ORVEL_ASSIGN(sql::BackupStep s, copy.step(100)); if (s == kDone) break; ... }
class Backup {
 public:
  static Result<Backup> start(Connection& dest, Connection& source);
  Backup(Backup&& other) noexcept
      : backup_(std::exchange(other.backup_, nullptr)),
        dest_(other.dest_),
        dest_conn_(other.dest_conn_),
        last_rc_(other.last_rc_) {}
  Backup& operator=(Backup&&) = delete;
  Backup(const Backup&) = delete;
  ~Backup();

  // Copies up to `pages` more pages (a negative count: all that remain).
  // Failures other than busy and locked are the engine's text.
  Result<BackupStep> step(int pages);
  // The engine's text for the last step that was busy or locked.
  std::string last_error() const;
  // Pages of the source, and pages still to copy, as of the last step.
  int page_count() const;
  int remaining() const;

 private:
  Backup(sqlite3_backup* backup, Connection* dest)
      : backup_(backup), dest_(dest->raw()), dest_conn_(dest) {}
  sqlite3_backup* backup_ = nullptr;
  sqlite3* dest_ = nullptr;
  Connection* dest_conn_ = nullptr;  // told that all its rows may have changed
  int last_rc_ = 0;
};

// Stops what runs on a connection, from another thread, once pulled: each
// statement then fails as interrupted. The connection is left without a
// progress handler when the switch goes; it must outlive the switch.
class StopSwitch {
 public:
  explicit StopSwitch(Connection& conn);
  ~StopSwitch();
  StopSwitch(const StopSwitch&) = delete;
  StopSwitch& operator=(const StopSwitch&) = delete;
  void pull() { stop_ = true; }

 private:
  static int pulled(void* stop);
  sqlite3* db_;
  std::atomic<bool> stop_ = false;
};

// For a database file that came from outside: turns on the engine's
// defensive mode (no writes to its own schema tables, no shadow-table
// tricks) and stops functions in the schema from running untrusted.
Status harden(Connection& conn);

// The file behind the connection's main database; empty for a database in
// memory or a temporary one.
std::string main_file(const Connection& conn);

}  // namespace orvel::sql
