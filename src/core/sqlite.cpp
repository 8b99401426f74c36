#include "core/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "core/busy_text.h"
#include "core/failure_text.h"

namespace orvel::sql {

namespace detail {

// What the engine's hooks call back with, and the observers they tell.
struct ChangeFeed {
  std::vector<std::pair<const void*, std::unique_ptr<ChangeObserver>>> observers;
  // Set by the authorizer while a rollback statement is being prepared.
  bool preparing_rollback = false;
  // Set by the authorizer while a DROP statement is being prepared.
  bool preparing_drop = false;
  // The main database's data version and schema cookie at the last look.
  bool looked = false;
  std::int64_t data_version = 0;
  std::int64_t schema_version = 0;
  // Rows of the main database this connection changed (the update hook's
  // count; a savepoint rolled back takes its own back out).
  std::int64_t main_changes = 0;

  void all_changed() {
    for (auto& [key, o] : observers) o->all_changed();
  }
};

}  // namespace detail

const char* type_name(Type t) {
  switch (t) {
    case Type::Null:
      return "Null";
    case Type::Integer:
      return "Integer";
    case Type::Real:
      return "Real";
    case Type::Text:
      return "Text";
    case Type::Blob:
      return "Blob";
  }
  return "Null";
}

Type value_type(const Value& v) { return static_cast<Type>(v.index()); }

namespace {

bool busy_code(int rc) {
  rc &= 0xff;  // an extended code's primary part
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// A full disk and a read-only file, as the engine reports them: by their
// own codes, or as an I/O failure whose system error says so; any other I/O
// failure as a failing disk.
FailureKind storage_kind(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return FailureKind::DiskFull;
    case SQLITE_READONLY:
      return FailureKind::ReadOnly;
    case SQLITE_IOERR:
      if (db) {
        FailureKind k = errno_kind(sqlite3_system_errno(db));
        if (k == FailureKind::DiskFull || k == FailureKind::ReadOnly) return k;
      }
      // Any other failure to read or write the file is the disk's.
      return FailureKind::DiskIo;
    default:
      return FailureKind::Other;
  }
}

// The engine's text, with the program's sentence in front of it for a full
// disk or a read-only file.
std::string engine_text(sqlite3* db, int rc, std::string text) {
  return failure_text(storage_kind(db, rc), text);
}

std::string message_of(sqlite3* db, int rc) {
  if (busy_code(rc) || (db && busy_code(sqlite3_errcode(db)))) return kBusy;
  if (db) {
    const char* m = sqlite3_errmsg(db);
    if (m && *m) return engine_text(db, rc, m);
  }
  return engine_text(db, rc, sqlite3_errstr(rc));
}

}  // namespace

// ---- Connection ----

namespace {

// Closes DB once its statements are gone; the hooks go at once, since the
// state they point at goes with the connection.
void close_db(sqlite3* db) {
  if (!db) return;
  sqlite3_update_hook(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_close_v2(db);
}

bool is_main(const char* db_name) { return db_name && std::strcmp(db_name, "main") == 0; }

void on_update(void* arg, int, const char* db_name, const char* table, sqlite3_int64 rowid) {
  if (!is_main(db_name)) return;
  auto* feed = static_cast<detail::ChangeFeed*>(arg);
  ++feed->main_changes;
  for (auto& [key, o] : feed->observers) o->row_changed(table, rowid);
}

void on_rollback(void* arg) { static_cast<detail::ChangeFeed*>(arg)->all_changed(); }

int on_authorize(void* arg, int action, const char* what, const char*, const char* db_name,
                 const char*) {
  auto* feed = static_cast<detail::ChangeFeed*>(arg);
  // A whole ROLLBACK calls the rollback hook; ROLLBACK TO a savepoint calls
  // none: its statements tell the observers when they run (Statement::step).
  if (action == SQLITE_SAVEPOINT && what && sqlite3_stricmp(what, "ROLLBACK") == 0)
    feed->preparing_rollback = true;
  switch (action) {
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE:
      feed->preparing_drop = true;
      break;
    case SQLITE_DELETE:
      // A DROP first asks to delete from the schema table.
      if (what && sqlite3_strnicmp(what, "sqlite_", 7) == 0) feed->preparing_drop = true;
      break;
    default:
      break;
  }
  // A DELETE without WHERE would empty the table at once, calling no update
  // hook; this answer makes it delete (and report) row by row. Not for a
  // DROP, which asks about deleting too and would be skipped by it (its
  // schema change is noticed instead), nor for the engine's own tables.
  if (action == SQLITE_DELETE && !feed->preparing_drop && is_main(db_name)) return SQLITE_IGNORE;
  return SQLITE_OK;
}

}  // namespace

Connection::Connection() = default;

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      feed_(std::move(other.feed_)) {}

Connection::Connection(sqlite3* db) : db_(db), feed_(std::make_unique<detail::ChangeFeed>()) {
  if (!db_) return;
  sqlite3_update_hook(db_, on_update, feed_.get());
  sqlite3_rollback_hook(db_, on_rollback, feed_.get());
  sqlite3_set_authorizer(db_, on_authorize, feed_.get());
}

int Connection::prepare_one(const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail,
                            bool* rolls_back) {
  feed_->preparing_rollback = false;
  feed_->preparing_drop = false;
  int rc = sqlite3_prepare_v2(db_, sql, bytes, stmt, tail);
  *rolls_back = std::exchange(feed_->preparing_rollback, false);
  // A statement prepared again when it runs (after a schema change) starts
  // from here too.
  feed_->preparing_drop = false;
  return rc;
}

ChangeObserver* Connection::observer(const void* key) const {
  if (!feed_) return nullptr;
  for (const auto& [k, o] : feed_->observers)
    if (k == key) return o.get();
  return nullptr;
}

ChangeObserver& Connection::add_observer(const void* key,
                                         std::unique_ptr<ChangeObserver> observer) {
  feed_->observers.emplace_back(key, std::move(observer));
  return *feed_->observers.back().second;
}

void Connection::note_all_changed() {
  if (feed_) feed_->all_changed();
}

Status Connection::notice_outside_changes() {
  ORVEL_ASSIGN(std::int64_t data, query_i64(*this, "PRAGMA main.data_version"));
  ORVEL_ASSIGN(std::int64_t schema, query_i64(*this, "PRAGMA main.schema_version"));
  detail::ChangeFeed& f = *feed_;
  if (f.looked && f.data_version == data && f.schema_version == schema) return ok();
  f.looked = true;
  f.data_version = data;
  f.schema_version = schema;
  f.all_changed();
  return ok();
}

Result<Connection> Connection::open(const std::string& path, int busy_timeout_ms) {
  return open_with_flags(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      busy_timeout_ms);
}

namespace {

// The library's allocation statistics take one mutex shared by every
// connection in the process, on every allocation: readers working side by
// side would queue on it. Nothing here reads those statistics. Set once,
// before the library's first use (where that has already happened, the
// library keeps its setting and refuses this one, which is harmless).
void configure_library_once() {
  static const bool done = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)sqlite3_initialize();
    return true;
  }();
  (void)done;
}

}  // namespace

Result<Connection> Connection::open_with_flags(const std::string& path, int flags,
                                               int busy_timeout_ms) {
  ORVEL_TRY(check_path_text(path));
  configure_library_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection conn(db);  // closes on every return below
  if (rc != SQLITE_OK) return fail(message_of(db, rc));
  sqlite3_extended_result_codes(db, 0);
  rc = sqlite3_busy_timeout(db, busy_timeout_ms);
  if (rc != SQLITE_OK) return fail(message_of(db, rc));
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    drop_cache();
    close_db(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    feed_ = std::move(other.feed_);
  }
  return *this;
}

Connection::~Connection() {
  drop_cache();
  close_db(db_);
}

void Connection::drop_cache() {
  for (auto& [sql, slot] : cache_) {
    if (slot->busy) {
      // The statement that holds it finalizes it and frees the slot.
      slot->orphaned = true;
      (void)slot.release();
    } else {
      sqlite3_finalize(slot->stmt);
    }
  }
  cache_.clear();
}

Status Connection::exec(std::string_view batch) {
  // sqlite3_exec needs a terminated string; run statement by statement so a
  // batch given as a view works too.
  std::string sql(batch);
  const char* tail = sql.c_str();
  while (*tail) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    bool rolls_back = false;
    int rc = prepare_one(tail, -1, &stmt, &next, &rolls_back);
    if (rc != SQLITE_OK) return fail(message_of(db_, rc));
    tail = next;
    if (!stmt) continue;  // white space or a comment
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rolls_back) feed_->all_changed();
    if (rc != SQLITE_DONE) {
      std::string m = message_of(db_, rc);
      sqlite3_finalize(stmt);
      return fail(std::move(m));
    }
    sqlite3_finalize(stmt);
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  bool rolls_back = false;
  int rc = prepare_one(sql.data(), static_cast<int>(sql.size()), &stmt, nullptr, &rolls_back);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(message_of(db_, rc));
  }
  if (!stmt) return fail("empty statement");
  return Statement(stmt, db_, nullptr, rolls_back ? feed_.get() : nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  // Enough for every fixed statement of the program; beyond it, statements
  // are prepared once per use as before.
  constexpr std::size_t kCacheLimit = 96;
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    if (it->second->busy) return prepare(sql);
    it->second->busy = true;
    return Statement(it->second->stmt, db_, it->second.get(),
                     it->second->rolls_back ? feed_.get() : nullptr);
  }
  auto st = prepare(sql);
  if (!st || cache_.size() >= kCacheLimit) return st;
  auto slot = std::make_unique<StatementSlot>();
  slot->stmt = std::exchange(st->stmt_, nullptr);
  slot->busy = true;
  slot->rolls_back = st->rollback_feed_ != nullptr;
  StatementSlot* raw = slot.get();
  cache_.emplace(std::string(sql), std::move(slot));
  return Statement(raw->stmt, db_, raw, std::exchange(st->rollback_feed_, nullptr));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::errmsg() const { return message_of(db_, sqlite3_errcode(db_)); }

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    slot_ = std::exchange(other.slot_, nullptr);
    rollback_feed_ = std::exchange(other.rollback_feed_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (slot_ && !slot_->orphaned) {
    // Back to the cache, as fresh as a new statement.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->busy = false;
  } else {
    sqlite3_finalize(stmt_);
    delete slot_;
  }
  stmt_ = nullptr;
  slot_ = nullptr;
  rollback_feed_ = nullptr;
}

Status Statement::bind(int index, const Param& value) {
  int rc = SQLITE_OK;
  switch (value.index()) {
    case 0:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case 1:
      rc = sqlite3_bind_int64(stmt_, index, std::get<1>(value));
      break;
    case 2:
      rc = sqlite3_bind_double(stmt_, index, std::get<2>(value));
      break;
    case 3: {
      const auto& s = std::get<3>(value);
      rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case 4: {
      const auto& b = std::get<4>(value).bytes;
      rc = sqlite3_bind_blob64(stmt_, index, b.data(), b.size(), SQLITE_TRANSIENT);
      break;
    }
  }
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  return ok();
}

namespace {
Status bound(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return fail(message_of(db, rc));
  return ok();
}
}  // namespace

Status Statement::bind(int index, std::int64_t value) {
  return bound(db_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) {
  return bound(db_, sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind(int index, std::string_view value) {
  return bound(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

Status Statement::bind(int index, std::monostate) {
  return bound(db_, sqlite3_bind_null(stmt_, index));
}

Status Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  return ok();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rollback_feed_) rollback_feed_->all_changed();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string m = message_of(db_, rc);
  sqlite3_reset(stmt_);
  return fail(std::move(m));
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r).error());
    if (!*r) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

namespace {

Type type_of(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Type::Integer;
    case SQLITE_FLOAT:
      return Type::Real;
    case SQLITE_TEXT:
      return Type::Text;
    case SQLITE_BLOB:
      return Type::Blob;
    default:
      return Type::Null;
  }
}

}  // namespace

// Every reader takes the column's value once and reads its type and content
// off it: each sqlite3_column_* call goes through the statement's error
// bookkeeping, which costs more than the read itself when millions of rows
// are read. The value is the library's "unprotected" kind, held without the
// connection's mutex; connections are opened without one (SQLITE_OPEN_NOMUTEX)
// and used by one thread at a time, so the column calls held none either.
sqlite3_value* Statement::cell(int i) const { return sqlite3_column_value(stmt_, i); }

Type Statement::column_type(int i) const { return type_of(cell(i)); }

std::string Statement::type_error(int i) const {
  return std::string("Invalid column type ") + type_name(column_type(i)) +
         " at index: " + std::to_string(i) + ", name: " + column_name(i);
}

Value Statement::value(int i) const {
  sqlite3_value* v = cell(i);
  switch (type_of(v)) {
    case Type::Null:
      return std::monostate{};
    case Type::Integer:
      return static_cast<std::int64_t>(sqlite3_value_int64(v));
    case Type::Real:
      return sqlite3_value_double(v);
    case Type::Text: {
      auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    }
    case Type::Blob: {
      auto p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      auto n = static_cast<size_t>(sqlite3_value_bytes(v));
      return Blob{std::vector<unsigned char>(p, p + n)};
    }
  }
  return std::monostate{};
}

Result<std::int64_t> Statement::i64(int i) const {
  sqlite3_value* v = cell(i);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return fail(type_error(i));
  return static_cast<std::int64_t>(sqlite3_value_int64(v));
}

Result<std::optional<std::int64_t>> Statement::opt_i64(int i) const {
  sqlite3_value* v = cell(i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::optional<std::int64_t>{};
    case SQLITE_INTEGER:
      return std::optional<std::int64_t>(sqlite3_value_int64(v));
    default:
      return fail(type_error(i));
  }
}

Result<double> Statement::f64(int i) const { return number(cell(i), i); }

Result<double> Statement::number(sqlite3_value* v, int i) const {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    default:
      return fail(type_error(i));
  }
}

Result<std::optional<double>> Statement::opt_f64(int i) const {
  sqlite3_value* v = cell(i);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::optional<double>{};
  auto d = number(v, i);
  if (!d) return fail(std::move(d).error());
  return std::optional<double>(*d);
}

Result<std::string> Statement::text(int i) const {
  auto v = text_view(i);
  if (!v) return fail(std::move(v).error());
  return std::string(*v);
}

Result<std::string_view> Statement::text_view(int i) const {
  sqlite3_value* v = cell(i);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return fail(type_error(i));
  auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!p) return std::string_view();
  return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

Result<std::optional<std::string>> Statement::opt_text(int i) const {
  if (column_type(i) == Type::Null) return std::optional<std::string>{};
  auto v = text(i);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>(std::move(*v));
}

Result<bool> Statement::boolean(int i) const {
  auto v = i64(i);
  if (!v) return fail(std::move(v).error());
  return *v != 0;
}

Result<std::int64_t> Statement::ranged(int i, std::int64_t lo, std::int64_t hi) const {
  auto v = i64(i);
  if (!v) return fail(std::move(v).error());
  if (*v < lo || *v > hi)
    return fail("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(i));
  return *v;
}

namespace {
template <class T>
Status assign(Result<T> v, T& out) {
  if (!v) return fail(std::move(v).error());
  out = std::move(*v);
  return ok();
}
}  // namespace

Status read_column(const Statement& r, int i, std::int64_t& out) { return assign(r.i64(i), out); }
Status read_column(const Statement& r, int i, double& out) { return assign(r.f64(i), out); }
Status read_column(const Statement& r, int i, bool& out) { return assign(r.boolean(i), out); }
Status read_column(const Statement& r, int i, std::string& out) {
  // Read in place: OUT keeps its storage.
  auto v = r.text_view(i);
  if (!v) return fail(std::move(v).error());
  out.assign(*v);
  return ok();
}
Status read_column(const Statement& r, int i, Value& out) {
  out = r.value(i);
  return ok();
}

std::string value_tuples(std::size_t columns, std::size_t rows) {
  std::string tuple = "(";
  for (std::size_t i = 0; i < columns; ++i) tuple += i ? ",?" : "?";
  tuple += ')';
  std::string out;
  out.reserve(rows * (tuple.size() + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) out += ',';
    out += tuple;
  }
  return out;
}

// ---- Transaction ----

namespace {
// Nested savepoints may share a name: RELEASE and ROLLBACK TO act on the
// innermost one, which is the one this scope opened.
constexpr const char* kSavepoint = "orvel_sp";

// Begin and commit run on every write: through the statement cache.
Status run_cached(Connection& conn, std::string_view sql) {
  auto n = execute(conn, sql);
  if (!n) return fail(std::move(n).error());
  return ok();
}
}  // namespace

namespace {
thread_local CommitRider* current_rider = nullptr;
}  // namespace

CommitRider::CommitRider(std::function<Status(Connection&)> ride)
    : ride_(std::move(ride)), outer_(std::exchange(current_rider, this)) {}

CommitRider::~CommitRider() { current_rider = outer_; }

Result<Transaction> Transaction::begin(Connection& conn) {
  bool nested = conn.in_transaction();
  if (nested) {
    ORVEL_TRY(run_cached(conn, std::string("SAVEPOINT ") + kSavepoint));
  } else {
    ORVEL_TRY(run_cached(conn, "BEGIN DEFERRED"));
  }
  return Transaction(&conn, nested, conn.feed_->main_changes);
}

Status Transaction::commit() {
  Connection* c = std::exchange(conn_, nullptr);
  if (!c) return ok();
  Status s = ok();
  CommitRider* rider = current_rider;
  // The record rides only with a change to the database's own rows that is
  // stored: not with a temporary table's, nor with one a savepoint took back.
  const bool rides = !savepoint_ && rider && !rider->rode_ && c->feed_->main_changes != changes_;
  if (rides) s = rider->ride_(*c);
  if (s)
    s = savepoint_ ? run_cached(*c, std::string("RELEASE ") + kSavepoint)
                   : run_cached(*c, "COMMIT");
  if (!s) {
    // A failed COMMIT can leave the transaction open; never leave it dangling.
    if (savepoint_) {
      (void)c->exec(std::string("ROLLBACK TO ") + kSavepoint);
      (void)c->exec(std::string("RELEASE ") + kSavepoint);
      c->feed_->main_changes = changes_;
    } else if (c->in_transaction()) {
      (void)c->exec("ROLLBACK");
    }
    return s;
  }
  if (rides) rider->rode_ = true;
  return s;
}

Transaction::~Transaction() {
  if (!conn_) return;
  if (savepoint_) {
    (void)conn_->exec(std::string("ROLLBACK TO ") + kSavepoint);
    (void)conn_->exec(std::string("RELEASE ") + kSavepoint);
    conn_->feed_->main_changes = changes_;
  } else if (conn_->in_transaction()) {
    (void)conn_->exec("ROLLBACK");
  }
}

}  // namespace orvel::sql

// ---- Online backup ----

namespace orvel::sql {

namespace {

// The engine's text for `rc`, from the connection when it holds that error.
std::string step_error(sqlite3* db, int rc) {
  if (busy_code(rc)) return kBusy;
  if (db && sqlite3_errcode(db) == rc) return engine_text(db, rc, sqlite3_errmsg(db));
  return engine_text(db, rc, sqlite3_errstr(rc));
}

}  // namespace

StopSwitch::StopSwitch(Connection& conn) : db_(conn.raw()) {
  sqlite3_progress_handler(db_, 1000, &StopSwitch::pulled, &stop_);
}

StopSwitch::~StopSwitch() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int StopSwitch::pulled(void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; }

Result<Backup> Backup::start(Connection& dest, Connection& source) {
  sqlite3_backup* b = sqlite3_backup_init(dest.raw(), "main", source.raw(), "main");
  if (!b) return fail(dest.errmsg());
  return Backup(b, &dest);
}

Backup::~Backup() {
  if (backup_) sqlite3_backup_finish(backup_);
}

Result<BackupStep> Backup::step(int pages) {
  if (!backup_) return fail(std::string(sqlite3_errstr(SQLITE_MISUSE)));
  last_rc_ = sqlite3_backup_step(backup_, pages);
  // Pages copied over the destination change its rows without a hook.
  if (dest_conn_) dest_conn_->note_all_changed();
  switch (last_rc_) {
    case SQLITE_OK:
      return BackupStep::kMore;
    case SQLITE_DONE:
      return BackupStep::kDone;
    case SQLITE_BUSY:
      return BackupStep::kBusy;
    case SQLITE_LOCKED:
      return BackupStep::kLocked;
    default:
      return fail(step_error(dest_, last_rc_));
  }
}

std::string Backup::last_error() const { return step_error(dest_, last_rc_); }

int Backup::page_count() const { return backup_ ? sqlite3_backup_pagecount(backup_) : 0; }

int Backup::remaining() const { return backup_ ? sqlite3_backup_remaining(backup_) : 0; }

Status harden(Connection& conn) {
  int rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc != SQLITE_OK) return fail(std::string(sqlite3_errstr(rc)));
  return ok();
}

std::string main_file(const Connection& conn) {
  const char* name = conn.raw() ? sqlite3_db_filename(conn.raw(), "main") : nullptr;
  return name ? std::string(name) : std::string();
}

}  // namespace orvel::sql
