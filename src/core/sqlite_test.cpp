#include "core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/busy_text.h"
#include "core/failure_text.h"

namespace orvel::sql {
namespace {

Connection memory_db() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c) << c.error();
  EXPECT_TRUE(c->exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n);"));
  return std::move(*c);
}

TEST(Sqlite, BoundParametersKeepValuesOutOfSql) {
  Connection db = memory_db();
  // A text that would break a spliced statement is stored as it is.
  const std::string tricky = "x'); DROP TABLE t; --";
  auto n = execute(db, "INSERT INTO t(i,s) VALUES (?,?)", std::int64_t{7}, tricky);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  auto st = query_row(db, "SELECT s FROM t WHERE i=?", 7);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->text(0), tricky);
}

TEST(Sqlite, NoRowsAndEngineErrors) {
  Connection db = memory_db();
  auto r = query_i64(db, "SELECT i FROM t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Query returned no rows");
  auto bad = db.prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: missing");
  ASSERT_TRUE(db.exec("CREATE TABLE u(k TEXT UNIQUE)"));
  ASSERT_TRUE(execute(db, "INSERT INTO u VALUES (?)", "a"));
  auto dup = execute(db, "INSERT INTO u VALUES (?)", "a");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: u.k");
}

TEST(Sqlite, AFullDiskAndAReadOnlyFileAreSaidInTheProgramsWordsFirst) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvel-sqlite-full-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  {
    auto db = Connection::open(file.string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE big(x BLOB); PRAGMA max_page_count=3;"));
    // The file may not grow: the engine answers as it does for a full disk.
    auto full = execute(*db, "INSERT INTO big VALUES (zeroblob(100000))");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), std::string(kDiskFullText) + ": database or disk is full");
  }
  {
    auto ro = Connection::open("file:" + file.string() + "?mode=ro");
    ASSERT_TRUE(ro) << ro.error();
    auto refused = execute(*ro, "INSERT INTO big VALUES (1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              std::string(kReadOnlyText) + ": attempt to write a readonly database");
  }
  auto nul = Connection::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), std::string(kBadPathText) + ": a");
  std::filesystem::remove(file);
}

// Files of a VFS over the system's own whose writes fail, once asked to,
// as those of a failing disk do (an I/O error without a system error).
namespace failing {

bool g_fail_writes = false;
sqlite3_vfs* g_base = nullptr;

struct File {
  sqlite3_file file;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
int close(sqlite3_file* f) { return of(f)->real()->pMethods->xClose(of(f)->real()); }
int read(sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
  return of(f)->real()->pMethods->xRead(of(f)->real(), b, n, at);
}
int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
  if (g_fail_writes) return SQLITE_IOERR_WRITE;
  return of(f)->real()->pMethods->xWrite(of(f)->real(), b, n, at);
}
int truncate(sqlite3_file* f, sqlite3_int64 n) {
  return of(f)->real()->pMethods->xTruncate(of(f)->real(), n);
}
int sync(sqlite3_file* f, int flags) {
  return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
}
int size(sqlite3_file* f, sqlite3_int64* n) {
  return of(f)->real()->pMethods->xFileSize(of(f)->real(), n);
}
int lock(sqlite3_file* f, int l) { return of(f)->real()->pMethods->xLock(of(f)->real(), l); }
int unlock(sqlite3_file* f, int l) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), l); }
int reserved(sqlite3_file* f, int* out) {
  return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
}
int control(sqlite3_file* f, int op, void* arg) {
  return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
}
int sector(sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
int device(sqlite3_file* f) {
  return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real());
}

const sqlite3_io_methods kMethods = {1,       close,   read,     write,   truncate, sync,   size,
                                     lock,    unlock,  reserved, control, sector,   device, nullptr,
                                     nullptr, nullptr, nullptr,  nullptr, nullptr};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  File* file = of(f);
  file->file.pMethods = nullptr;
  const int rc = g_base->xOpen(g_base, name, file->real(), flags, out);
  if (rc == SQLITE_OK) file->file.pMethods = &kMethods;
  return rc;
}

sqlite3_vfs* vfs() {
  static sqlite3_vfs v = [] {
    g_base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs out = *g_base;
    out.iVersion = 1;
    out.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    out.zName = "orvel-failing";
    out.xOpen = open;
    return out;
  }();
  return &v;
}

}  // namespace failing

TEST(Sqlite, AFailingDiskIsSaidInTheProgramsWordsFirst) {
  ASSERT_EQ(sqlite3_vfs_register(failing::vfs(), 0), SQLITE_OK);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvel-sqlite-eio-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  {
    auto db = Connection::open("file:" + file.string() + "?vfs=orvel-failing");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t(x)"));
    failing::g_fail_writes = true;
    auto failed = execute(*db, "INSERT INTO t VALUES (zeroblob(100000))");
    failing::g_fail_writes = false;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string(kDiskIoText) + ": disk I/O error");
    EXPECT_TRUE(is_storage_failure(failed.error()));
  }
  sqlite3_vfs_unregister(failing::vfs());
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-journal");
}

TEST(Sqlite, TypedReadsAndTheirErrors) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (300, 2.5, 'abc', x'0001', NULL)"));
  auto st = query_row(db, "SELECT i, r, s, b, n, -1 AS neg FROM t");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->i64(0), 300);
  EXPECT_EQ(*st->f64(0), 300.0);  // a number accepts an integer
  EXPECT_EQ(*st->f64(1), 2.5);
  EXPECT_EQ(*st->boolean(0), true);
  EXPECT_EQ(*st->opt_text(4), std::nullopt);
  EXPECT_EQ(*st->opt_i64(4), std::nullopt);

  struct Case {
    Result<std::int64_t> got;
    const char* want;
  };
  Case cases[] = {
      {st->i64(1), "Invalid column type Real at index: 1, name: r"},
      {st->i64(4), "Invalid column type Null at index: 4, name: n"},
      {st->ranged(0, 0, 255), "Integer 300 out of range at index 0"},
      {st->ranged(5, 0, 255), "Integer -1 out of range at index 5"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.want);
  }
  EXPECT_EQ(st->text(0).error(), "Invalid column type Integer at index: 0, name: i");
  EXPECT_EQ(st->f64(2).error(), "Invalid column type Text at index: 2, name: s");
  EXPECT_EQ(st->boolean(1).error(), "Invalid column type Real at index: 1, name: r");
  EXPECT_EQ(st->opt_f64(3).error(), "Invalid column type Blob at index: 3, name: b");
}

struct Row {
  std::int64_t i = 0;
  double r = 0;
  std::string s;
  std::optional<std::string> n;
  bool flag = false;
  std::optional<std::uint8_t> small;
};

TEST(Sqlite, RowsReadIntoTheMembersInOrder) {
  Connection db = memory_db();
  ASSERT_TRUE(
      db.exec("INSERT INTO t VALUES (1, 2, 'a', NULL, NULL);"
              "INSERT INTO t VALUES (0, 2.5, 'b', NULL, 'n')"));
  auto st = query(db, "SELECT i, r, s, n, i, CASE WHEN i=1 THEN 255 END FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  auto rows = read_rows<Row>(*st);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  const Row& a = (*rows)[0];
  EXPECT_EQ(a.i, 1);
  EXPECT_EQ(a.r, 2.0);  // a number accepts an integer
  EXPECT_EQ(a.s, "a");
  EXPECT_EQ(a.n, std::nullopt);
  EXPECT_TRUE(a.flag);
  EXPECT_EQ(a.small, 255);
  EXPECT_EQ((*rows)[1].n, "n");
  EXPECT_FALSE((*rows)[1].flag);
  EXPECT_EQ((*rows)[1].small, std::nullopt);

  // Positions of a pair or tuple; columns into named variables.
  auto pair = query_row(db, "SELECT i, s FROM t WHERE i=0");
  ASSERT_TRUE(pair);
  EXPECT_EQ((read_row<std::pair<std::int64_t, std::string>>(*pair)),
            (std::pair<std::int64_t, std::string>{0, "b"}));
  std::string text;
  std::optional<double> real;
  Value any;
  ASSERT_TRUE(read_columns(*pair, real, text));
  EXPECT_EQ(real, 0.0);
  EXPECT_EQ(text, "b");
  ASSERT_TRUE(read_columns(*pair, any));
  EXPECT_EQ(any, Value(std::int64_t{0}));

  // The typed reads' texts, the first failure only; a query that does not
  // match the record.
  auto bad = query(db, "SELECT s, r, s, n, i, 256 FROM t ORDER BY rowid");
  ASSERT_TRUE(bad);
  EXPECT_EQ(read_rows<Row>(*bad).error(), "Invalid column type Text at index: 0, name: s");
  auto wide = query(db, "SELECT i, r, s, n, i, 256 FROM t ORDER BY rowid");
  ASSERT_TRUE(wide);
  EXPECT_EQ(read_rows<Row>(*wide).error(), "Integer 256 out of range at index 5");
  auto narrow = query_row(db, "SELECT i, r FROM t");
  ASSERT_TRUE(narrow);
  EXPECT_EQ(read_row<Row>(*narrow).error(), "Invalid column count 2, expected 6");
}

TEST(Sqlite, ValuesKeepTheirStorageClass) {
  Connection db = memory_db();
  auto ins = db.prepare("INSERT INTO t(n) VALUES (?)");
  ASSERT_TRUE(ins);
  const Value values[] = {std::monostate{}, std::int64_t{-5}, 1.0, std::string("1"),
                          Blob{{0, 255}}};
  for (const auto& v : values) {
    ASSERT_TRUE(ins->bind(1, v));
    ASSERT_TRUE(ins->run());
    ASSERT_TRUE(ins->reset());
  }
  auto st = db.prepare("SELECT n FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  for (const auto& v : values) {
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->value(0), v);
    EXPECT_EQ(st->column_type(0), value_type(v));
  }
  EXPECT_FALSE(*st->step());
}

TEST(Sqlite, TransactionRollsBackWhenDropped) {
  Connection db = memory_db();
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t"), 1);
}

TEST(Sqlite, NestedTransactionIsASavepoint) {
  Connection db = memory_db();
  auto outer = Transaction::begin(db);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
  {
    auto inner = Transaction::begin(db);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (2)"));
  }  // only the inner write is undone
  {
    auto inner = Transaction::begin(db);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (3)"));
    ASSERT_TRUE(inner->commit());
  }
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(outer->commit());
  auto st = query_row(db, "SELECT group_concat(i) FROM t");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->text(0), "1,3");
}

// A record that must never be apart from the change it tells of: it is
// stored by the first transaction of the thread that changes rows, inside
// that transaction, and goes with it when that transaction cannot commit.
TEST(Sqlite, ACommitRiderIsStoredWithTheFirstChangeAndOnlyWithIt) {
  Connection db = memory_db();
  int rides = 0;
  auto record = [&](Connection& c) -> Status {
    ++rides;
    auto inserted = execute(c, "INSERT INTO t(s) VALUES ('record')");
    return inserted ? ok() : fail(std::move(inserted).error());
  };
  auto records = [&] { return *query_i64(db, "SELECT count(*) FROM t WHERE s='record'"); };
  {
    CommitRider rider(record);
    {  // a transaction that changes nothing carries nothing
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(query_i64(db, "SELECT count(*) FROM t"));
      ASSERT_TRUE(tx->commit());
    }
    {  // a change rolled back takes its record with it
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
    }
    {  // a change of a temporary table alone is no stored change
      ASSERT_TRUE(db.exec("CREATE TEMP TABLE scratch(x)"));
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO scratch(x) VALUES (1)"));
      ASSERT_TRUE(tx->commit());
    }
    {  // nor is one a savepoint took back, though its outer transaction commits
      auto outer = Transaction::begin(db);
      {
        auto inner = Transaction::begin(db);
        ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (9)"));
      }
      ASSERT_TRUE(outer->commit());
    }
    EXPECT_EQ(rides, 0);
    EXPECT_FALSE(rider.rode());
    {  // a savepoint commits into its outer transaction, which carries it
      auto outer = Transaction::begin(db);
      auto inner = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (2)"));
      ASSERT_TRUE(inner->commit());
      EXPECT_EQ(rides, 0);
      ASSERT_TRUE(outer->commit());
    }
    EXPECT_TRUE(rider.rode());
    {  // it rides once
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (3)"));
      ASSERT_TRUE(tx->commit());
    }
  }
  EXPECT_EQ(rides, 1);
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t WHERE i IS NOT NULL"), 2);

  // A ride that fails fails the commit: the change is not stored without it.
  {
    CommitRider failing([](Connection&) -> Status { return fail("no room"); });
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (4)"));
    EXPECT_EQ(tx->commit().error(), "no room");
    EXPECT_FALSE(failing.rode());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t WHERE i=4"), 0);

  // Out of scope, and on another thread, nothing rides.
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (5)"));
    ASSERT_TRUE(tx->commit());
  }
  {
    CommitRider rider(record);
    std::thread([&] {
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (6)"));
      ASSERT_TRUE(tx->commit());
    }).join();
    EXPECT_FALSE(rider.rode());
  }
  EXPECT_EQ(records(), 1);
}

TEST(Sqlite, CachedStatementsComeBackFreshAndNeverShared) {
  Connection db = memory_db();
  ASSERT_TRUE(execute(db, "INSERT INTO t(i,s) VALUES (1,'a'),(2,'b'),(3,'c')"));
  const char* sql = "SELECT group_concat(s) FROM t WHERE i>=? OR ?2 IS NULL";
  // Bindings do not outlive the statement that made them: the second use
  // binds only the first parameter and finds the second NULL again.
  {
    auto st = db.prepare_cached(sql);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(3, 1));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "c");
  }
  {
    auto st = db.prepare_cached(sql);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, 3));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "a,b,c");
  }
  // A value past the last parameter fails the whole bind, with the values
  // before it bound.
  {
    auto st = db.prepare_cached(sql);
    ASSERT_TRUE(st);
    Status bound = st->bind_all(2, 1, 7);
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().find("range"), std::string::npos) << bound.error();
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "b,c");
  }
  // The same SQL twice at once: two statements, each with its own rows.
  auto outer = query(db, "SELECT i FROM t ORDER BY i");
  auto inner = query(db, "SELECT i FROM t ORDER BY i");
  ASSERT_TRUE(outer && inner);
  ASSERT_TRUE(*outer->step());
  ASSERT_TRUE(*outer->step());
  ASSERT_TRUE(*inner->step());
  EXPECT_EQ(*outer->i64(0), 2);
  EXPECT_EQ(*inner->i64(0), 1);
  // A statement left half read is reset when it comes back: a write, a
  // commit and the next use all behave as with a new statement.
  { ASSERT_TRUE(*query(db, "SELECT i FROM t")->step()); }
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(execute(db, "DELETE FROM t WHERE i=1"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t"), 2);
}

TEST(Sqlite, CachedStatementMayOutliveItsConnection) {
  auto db = std::make_unique<Connection>(memory_db());
  auto st = db->prepare_cached("SELECT 1");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  Connection moved = std::move(*db);  // the cache moves with the connection
  db.reset();
  auto again = moved.prepare_cached("SELECT 1");  // busy: a statement of its own
  ASSERT_TRUE(again);
  moved = Connection();  // closed while both statements are out
  EXPECT_EQ(*st->i64(0), 1);
}

TEST(Sqlite, ValueTuplesListOneGroupPerRow) {
  EXPECT_EQ(value_tuples(1, 1), "(?)");
  EXPECT_EQ(value_tuples(3, 2), "(?,?,?),(?,?,?)");
}

TEST(Sqlite, BatchStopsAtFirstError) {
  Connection db = memory_db();
  auto s = db.exec("INSERT INTO t(i) VALUES (1); INSERT INTO nowhere VALUES (2);");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no such table: nowhere");
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM t"), 1);
}

}  // namespace
}  // namespace orvel::sql

namespace orvel::sql {
namespace {

// ---- what observers are told ----

// Writes down what it is told: "t:3" for a row, "*" for everything.
struct Recorder : ChangeObserver {
  std::string* log;
  explicit Recorder(std::string* l) : log(l) {}
  void row_changed(std::string_view table, std::int64_t rowid) override {
    *log += std::string(table) + ":" + std::to_string(rowid) + " ";
  }
  void all_changed() override { *log += "* "; }
};

std::string& watch(Connection& db) {
  static const char key = 0;
  auto* log = new std::string;  // owned by the recorder below
  struct Owning : Recorder {
    std::unique_ptr<std::string> own;
    explicit Owning(std::string* l) : Recorder(l), own(l) {}
  };
  db.add_observer(&key, std::make_unique<Owning>(log));
  EXPECT_EQ(db.observer(&key) != nullptr, true);
  return *log;
}

TEST(Sqlite, ObserversHearOfEveryRowAndEveryRollback) {
  struct Case {
    const char* sql;
    const char* heard;
  };
  const Case cases[] = {
      {"INSERT INTO t(i) VALUES (5)", "t:4 "},
      {"UPDATE t SET s='x' WHERE i>=2", "t:2 t:3 "},
      {"DELETE FROM t WHERE i=1", "t:1 "},
      // Without WHERE the engine would empty the table in one step.
      {"DELETE FROM t", "t:1 t:2 t:3 "},
      // Temporary tables are not the database's rows.
      {"CREATE TEMP TABLE k(x); INSERT INTO k VALUES (1)", ""},
      {"BEGIN; UPDATE t SET i=9 WHERE i=1; ROLLBACK", "t:1 * "},
      {"SAVEPOINT a; UPDATE t SET i=9 WHERE i=1; ROLLBACK TO a; RELEASE a", "t:1 * "},
      {"SAVEPOINT a; UPDATE t SET i=9 WHERE i=1; RELEASE a", "t:1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Connection db = memory_db();
    ASSERT_TRUE(db.exec("INSERT INTO t(i) VALUES (1),(2),(3)"));
    std::string& heard = watch(db);
    ASSERT_TRUE(db.exec(c.sql));
    EXPECT_EQ(heard, c.heard);
  }
}

TEST(Sqlite, ObserversHearOfRollbacksThroughStatementsAndTransactions) {
  Connection db = memory_db();
  std::string& heard = watch(db);
  {
    auto outer = Transaction::begin(db);
    {
      auto inner = Transaction::begin(db);
      ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
    }  // ROLLBACK TO, from the statement cache
    EXPECT_EQ(heard, "t:1 * ");
    heard.clear();
    ASSERT_TRUE(execute(db, "INSERT INTO t(i) VALUES (1)"));
  }  // ROLLBACK
  EXPECT_EQ(heard, "t:1 * ");
  heard.clear();
  // The same cached rollback statement run again tells again.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(execute(db, "SAVEPOINT s"));
    ASSERT_TRUE(execute(db, "ROLLBACK TO s"));
    ASSERT_TRUE(execute(db, "RELEASE s"));
  }
  EXPECT_EQ(heard, "* * ");
}

TEST(Sqlite, ObserversHearOfCopiesAndOfWhatOthersChange) {
  char tmpl[] = "/tmp/orvel-sqlite-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/a.db";
  {
    auto db = Connection::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(i INTEGER)"));
    std::string& heard = watch(*db);
    ASSERT_TRUE(db->notice_outside_changes());
    EXPECT_EQ(heard, "* ");  // the first look knows nothing yet
    heard.clear();
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(db->notice_outside_changes());
    EXPECT_EQ(heard, "t:1 ");  // its own commit was heard already
    heard.clear();

    auto other = Connection::open(path);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(db->notice_outside_changes());
    EXPECT_EQ(heard, "* ");
    heard.clear();
    ASSERT_TRUE(db->exec("CREATE TABLE u(x)"));
    ASSERT_TRUE(db->notice_outside_changes());
    EXPECT_EQ(heard, "* ");
    heard.clear();

    Connection source = memory_db();
    auto copy = Backup::start(*db, source);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->step(-1));
    EXPECT_EQ(heard.substr(0, 2), "* ");
  }
  std::filesystem::remove_all(tmpl);
}

// Whatever the engine reports as busy or locked (a write while another
// connection writes, a copy onto a database another connection holds, a
// table dropped under a running statement) reads as the one busy text.
TEST(Sqlite, BusyAndLockedFailuresReadAsTheOneBusyText) {
  char tmpl[] = "/tmp/orvel-sqlite-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/a.db";
  {
    auto db = Connection::open(path, 0);
    auto other = Connection::open(path, 0);
    ASSERT_TRUE(db && other);
    ASSERT_TRUE(
        db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(i INTEGER); INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    auto write = execute(*db, "INSERT INTO t VALUES (2)");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), kBusy);
    EXPECT_EQ(db->errmsg(), kBusy);
    EXPECT_EQ(db->exec("DELETE FROM t").error(), kBusy);
    Connection source = memory_db();
    auto copy = Backup::start(*db, source);
    ASSERT_TRUE(copy);
    auto step = copy->step(-1);
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, BackupStep::kBusy);
    EXPECT_EQ(copy->last_error(), kBusy);
    ASSERT_TRUE(other->exec("ROLLBACK"));

    auto reading = db->prepare("SELECT i FROM t");
    ASSERT_TRUE(reading);
    ASSERT_TRUE(reading->step());
    EXPECT_EQ(db->exec("DROP TABLE t").error(), kBusy);  // "database table is locked"
  }
  std::filesystem::remove_all(tmpl);
}

TEST(Sqlite, ObservedConnectionsStillDrop) {
  Connection db = memory_db();
  std::string& heard = watch(db);
  ASSERT_TRUE(
      db.exec("CREATE TABLE u(x); CREATE INDEX ux ON u(x); CREATE VIEW v AS SELECT x FROM u;"
              "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM u; END;"
              "CREATE TEMP TABLE k(x); INSERT INTO u VALUES (1)"));
  ASSERT_TRUE(db.exec("INSERT INTO t(i) VALUES (1)"));
  EXPECT_EQ(heard, "u:1 t:1 u:1 ");  // the trigger's DELETE row by row too
  ASSERT_TRUE(db.exec("DROP TRIGGER tr; DROP VIEW v; DROP INDEX ux; DROP TABLE u; DROP TABLE k"));
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM sqlite_schema WHERE name IN ('tr','v','ux','u')"),
            0);
  EXPECT_EQ(*query_i64(db, "SELECT count(*) FROM sqlite_temp_schema WHERE name='k'"), 0);
}

}  // namespace
}  // namespace orvel::sql
