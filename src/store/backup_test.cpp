#include "store/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/busy_text.h"
#include "platform/test_dir.h"
#include "store/audit.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Two live projects, one deleted, three users; a file database in WAL mode
// as the program keeps it.
class Backups : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    dir = platform::fresh_test_dir("backup");
    add_project("P-1");
    add_project("P-2");
    std::int64_t gone = add_project("P-3");
    ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='2025-01-01' WHERE id=?", gone));
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_TRUE(sql::execute(
          db, "INSERT INTO users(username,display_name,pass_hash,role) VALUES (?,?,'x','admin')",
          name, name));
    }
    ASSERT_TRUE(write_backup(db, (dir / "seed.db").string()));
    auto opened = open_database((dir / "live.db").string());
    ASSERT_TRUE(opened) << opened.error();
    live = std::move(*opened);
    ASSERT_TRUE(replace_live(live, (dir / "seed.db").string()));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::int64_t live_count(const std::string& sql) {
    auto n = sql::query_i64(live, sql);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
  }

  // A copy of the live data changed by `change` (run on the copy).
  std::string crafted(const std::string& name, const std::function<void(Connection&)>& change) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(write_backup(live, path));
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error();
    change(*conn);
    return path;
  }

  fs::path dir;
  Connection live;
};

TEST_F(Backups, ACopyIsPrivateInRollbackModeVerifiedAndNeverOverwrites) {
  const fs::path target = dir / "new" / "sub" / "copy.db";
  auto summary = write_backup(live, target.string());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->schema, kSchemaVersion);
  EXPECT_EQ(summary->projects, 2);
  EXPECT_EQ(summary->users, 3);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  char header[20] = {};
  std::ifstream(target, std::ios::binary).read(header, sizeof header);
  EXPECT_EQ(header[18], 1);  // rollback journal: reading leaves no side files
  ASSERT_TRUE(verify_backup(target.string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);

  EXPECT_EQ(error_of(write_backup(live, target.string())),
            fill("الملف موجود بالفعل: {}", {target.string()}));
  std::ofstream(dir / "old.db") << "old";
  ASSERT_TRUE(write_backup(live, (dir / "old.db").string(), BackupTarget::kReplace));
  EXPECT_TRUE(verify_backup((dir / "old.db").string()));
}

TEST_F(Backups, CraftedFilesAreRefusedAndTheLiveDataStays) {
  std::ofstream(dir / "notes.txt") << "not a database at all, just text\n";
  ASSERT_TRUE(Connection::open((dir / "empty.db").string()));
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string kNotABackup = "هذا الملف ليس نسخة احتياطية من أورفل";
  const Case cases[] = {
      {(dir / "missing" / "x.db").string(),
       fill("الملف غير موجود: {}", {(dir / "missing" / "x.db").string()})},
      {(dir / "notes.txt").string(), kNotABackup},
      {(dir / "empty.db").string(), kNotABackup},
      {crafted("v20.db", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version=20")); }),
       fill("النسخة من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً", {"20"})},
      {crafted("v0.db", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version=0")); }),
       kNotABackup},
      {crafted("trigger.db",
               [](Connection& c) {
                 ASSERT_TRUE(
                     c.exec("CREATE TRIGGER t AFTER INSERT ON projects BEGIN "
                            "DELETE FROM users; END"));
               }),
       kNotABackup},
      {crafted("view.db", [](Connection& c) { ASSERT_TRUE(c.exec("CREATE VIEW v AS SELECT 1")); }),
       kNotABackup},
      {crafted(
           "no_column.db",
           [](Connection& c) { ASSERT_TRUE(c.exec("ALTER TABLE prj_reports DROP COLUMN kpi")); }),
       kNotABackup},
      {crafted("no_table.db",
               [](Connection& c) { ASSERT_TRUE(c.exec("DROP TABLE prj_inspections")); }),
       kNotABackup},
  };
  // Only the two tables the counts read, at the current version.
  {
    auto two = Connection::open((dir / "two_tables.db").string());
    ASSERT_TRUE(two);
    ASSERT_TRUE(
        two->exec("CREATE TABLE projects(id INTEGER, deleted_at TEXT);"
                  "CREATE TABLE users(id INTEGER); PRAGMA user_version=15"));
  }
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(open_backup(live, c.path)), c.error) << c.path;
  }
  EXPECT_EQ(error_of(open_backup(live, (dir / "two_tables.db").string())), kNotABackup);
  EXPECT_EQ(live_count("SELECT count(*) FROM projects WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(live_count("SELECT count(*) FROM users"), 3);
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvel-restore-")) << e.path();
  }
}

// Rebuilds `table` from its stored statement as `edit` changes it, with its
// indexes, the rows kept (foreign keys off, as a hand-made file would be).
void rebuild(Connection& c, const std::string& table,
             const std::function<std::string(std::string)>& edit) {
  std::string create;
  std::vector<std::string> indexes;
  {  // the reads end before the table is dropped
    auto made =
        sql::query_row(c, "SELECT sql FROM sqlite_schema WHERE type='table' AND name=?", table);
    ASSERT_TRUE(made) << made.error();
    create = edit(made->text(0).value());
    auto idx = sql::query(
        c, "SELECT sql FROM sqlite_schema WHERE type='index' AND tbl_name=? AND sql IS NOT NULL",
        table);
    ASSERT_TRUE(idx);
    ASSERT_TRUE(sql::each_row(*idx, [&](const sql::Statement& r) -> Status {
      indexes.push_back(r.text(0).value());
      return ok();
    }));
  }
  // Other tables' references keep naming the table.
  Status s = c.exec("PRAGMA foreign_keys=OFF; PRAGMA legacy_alter_table=ON; ALTER TABLE " + table +
                    " RENAME TO old_rows");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s = c.exec(create)) << s.error();
  ASSERT_TRUE(s = c.exec("INSERT INTO " + table + " SELECT * FROM old_rows; DROP TABLE old_rows"))
      << s.error();
  for (const std::string& index : indexes) ASSERT_TRUE(s = c.exec(index)) << s.error();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Files that pass the integrity check and hold every table and column, yet
// would break the program once restored: each is refused as not a backup,
// and the live data, sign-in rows included, stays as it was.
TEST_F(Backups, CopiesThatWouldBreakTheProgramAreRefused) {
  const std::string kNotABackup = "هذا الملف ليس نسخة احتياطية من أورفل";
  const std::int64_t audit_rows = live_count("SELECT count(*) FROM audit_log");
  const std::string cases[] = {
      // No sign-in could ever write its audit row again.
      crafted("audit_check.db",
              [](Connection& c) {
                ASSERT_TRUE(c.exec("DELETE FROM audit_log"));
                rebuild(c, "audit_log", [](std::string sql) {
                  return sql.substr(0, sql.rfind(')')) + ", CHECK(0))";
                });
              }),
      // Every list that reads the project's dates would fail.
      crafted("date_text.db",
              [](Connection& c) {
                ASSERT_TRUE(c.exec("UPDATE projects SET start_date='abc' WHERE code='P-1'"));
              }),
      crafted("real_in_integer.db",
              [](Connection& c) {
                ASSERT_TRUE(c.exec("UPDATE projects SET start_date=46030.5 WHERE code='P-2'"));
              }),
      crafted("number_in_text.db",
              [](Connection& c) {
                ASSERT_TRUE(c.exec("UPDATE users SET username=x'41' WHERE username='a'"));
              }),
      // A project deleted with foreign keys off: its rows left without it.
      crafted("orphans.db",
              [](Connection& c) {
                ASSERT_TRUE(
                    c.exec("PRAGMA foreign_keys=OFF; DELETE FROM projects WHERE code='P-1'"));
              }),
      crafted("renamed_index.db",
              [](Connection& c) {
                std::string name, made;
                {
                  auto idx =
                      sql::query_row(c,
                                     "SELECT name, sql FROM sqlite_schema WHERE type='index' "
                                     "AND sql IS NOT NULL ORDER BY name LIMIT 1");
                  ASSERT_TRUE(idx) << idx.error();
                  name = idx->text(0).value();
                  made = idx->text(1).value();
                }
                Status s = c.exec("DROP INDEX " + name);
                ASSERT_TRUE(s) << s.error();
                ASSERT_TRUE(s = c.exec(replaced(made, name, name + "_x"))) << s.error();
              }),
      crafted("column_constraint.db",
              [](Connection& c) {
                rebuild(c, "users", [](std::string sql) {
                  return replaced(sql, "display_name TEXT",
                                  "display_name TEXT CHECK(length(display_name) < 100)");
                });
              }),
      crafted("extra_table.db",
              [](Connection& c) { ASSERT_TRUE(c.exec("CREATE TABLE notes(x TEXT)")); }),
      crafted("extra_index.db",
              [](Connection& c) {
                ASSERT_TRUE(c.exec("CREATE INDEX notes_x ON users(display_name)"));
              }),
  };
  for (const std::string& path : cases) {
    EXPECT_TRUE(verify_backup(path)) << path;  // each one looks like a copy from outside
    EXPECT_EQ(error_of(open_backup(live, path)), kNotABackup) << path;
  }
  EXPECT_EQ(live_count("SELECT count(*) FROM projects WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(live_count("SELECT count(*) FROM users"), 3);
  EXPECT_EQ(live_count("SELECT count(*) FROM audit_log"), audit_rows);
  EXPECT_EQ(live_count("SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%CHECK(0)%'"), 0);
  ASSERT_TRUE(audit(live, std::nullopt, "login", "user", "", ""));
  EXPECT_EQ(live_count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  // The live data's own copy still restores.
  EXPECT_TRUE(open_backup(live, crafted("own.db", [](Connection&) {})));
}

// Another program reading the database: the restore cannot have it to
// itself, answers the one busy text and changes nothing.
TEST_F(Backups, ARestoreWhileAnotherProgramReadsAnswersBusy) {
  const std::string copy = crafted("copy.db", [](Connection& c) {
    ASSERT_TRUE(c.exec("UPDATE projects SET deleted_at='2025-01-02' WHERE code='P-2'"));
  });
  auto other = Connection::open((dir / "live.db").string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(sql::execute(*other, "PRAGMA busy_timeout=0"));
  ASSERT_TRUE(other->exec("BEGIN"));
  ASSERT_TRUE(sql::query_i64(*other, "SELECT count(*) FROM projects"));
  ASSERT_TRUE(sql::execute(live, "PRAGMA busy_timeout=100"));
  EXPECT_EQ(error_of(open_backup(live, copy)), sql::kBusy);
  EXPECT_EQ(live_count("SELECT count(*) FROM projects WHERE deleted_at IS NULL"), 2);
  {
    auto mode = sql::query_row(live, "PRAGMA journal_mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->text(0).value_or(""), "wal");
  }
  ASSERT_TRUE(other->exec("COMMIT"));
  *other = Connection();  // in WAL mode an open connection alone holds the file
  auto restored = open_backup(live, copy);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(live_count("SELECT count(*) FROM projects WHERE deleted_at IS NULL"), 1);
}

// A snapshot keeps what was committed when it was opened while the live
// connection goes on writing; a copy taken from it holds exactly that.
TEST_F(Backups, ACopyFromASnapshotHoldsTheDataOfItsOpening) {
  auto snapshot = open_snapshot(live);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_TRUE(*snapshot);
  ASSERT_TRUE(sql::execute(live, "UPDATE projects SET deleted_at='2025-01-02' WHERE code='P-1'"));
  auto copy = take_copy(**snapshot, (dir / "snap.db").string());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->summary().projects, 2);
  EXPECT_FALSE(fs::exists(dir / "snap.db"));  // not named until placed
  ASSERT_TRUE(copy->place((dir / "snap.db").string(), BackupTarget::kNew));
  EXPECT_EQ(verify_backup((dir / "snap.db").string())->projects, 2);
  EXPECT_EQ(live_count("SELECT count(*) FROM projects WHERE deleted_at IS NULL"), 1);
  // A database in memory has no file for a second connection.
  auto memory = Connection::open(":memory:");
  ASSERT_TRUE(memory);
  auto none = open_snapshot(*memory);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A snapshot's data is checked while its pages are copied: damage in it
// is named as in a copy, a copy that does not hold what was checked is
// refused, a copy that fails answers its own failure, and none of them
// leaves a file behind.
TEST_F(Backups, ASnapshotIsCheckedBesideItsCopy) {
  const auto files_in = [&](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  };
  const auto reader = [](const std::string& path) {
    auto conn = Connection::open_with_flags(path, SQLITE_OPEN_READONLY, 5000);
    EXPECT_TRUE(conn) << conn.error();
    EXPECT_TRUE(conn->exec("BEGIN"));
    EXPECT_TRUE(sql::query_i64(*conn, "SELECT count(*) FROM projects"));
    return std::move(*conn);
  };
  const fs::path out = dir / "out";
  fs::create_directories(out);

  // Two readers of different commits: the copy holds one, the check saw the other.
  const std::string file = (dir / "live.db").string();
  Snapshot mixed{reader(file), Connection()};
  ASSERT_TRUE(sql::execute(live, "UPDATE projects SET deleted_at='2025-01-02' WHERE code='P-1'"));
  mixed.check = reader(file);
  auto refused = take_copy(mixed, (out / "mixed.db").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fill("تعذّر إنشاء النسخة: {}", {"النسخة المكتوبة لا تطابق البيانات"}));
  EXPECT_TRUE(files_in(out).empty());

  // A copy that cannot be taken answers its own failure, whatever the check found.
  const std::string held = crafted("held.db", [](Connection&) {});
  auto holder = Connection::open(held);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  auto blocked = Connection::open(held);
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(sql::execute(*blocked, "PRAGMA busy_timeout=0"));
  Snapshot unreadable{std::move(*blocked), reader(file)};
  auto failed = take_copy(unreadable, (out / "held.db").string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(fill("تعذّر إنشاء النسخة: {}", {""}))) << failed.error();
  EXPECT_TRUE(files_in(out).empty());
  ASSERT_TRUE(holder->exec("ROLLBACK"));

  // Damaged data in WAL mode: the check of the snapshot names it.
  const std::string damaged = crafted(
      "damaged-live.db", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA journal_mode = WAL")); });
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(32);
    const char bogus[8] = {0x00, 0x0f, 0x42, 0x40, 0x00, 0x00, 0x00, 0x01};
    f.write(bogus, sizeof bogus);
  }
  auto opened = Connection::open(damaged);
  ASSERT_TRUE(opened) << opened.error();
  auto snapshot = open_snapshot(*opened);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_TRUE(*snapshot);
  auto r = take_copy(**snapshot, (out / "damaged.db").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(fill("النسخة تالفة: {}", {""}))) << r.error();
  EXPECT_TRUE(files_in(out).empty());
}

// A copy larger than what is synced at a time is written out as it goes
// and still holds every page.
TEST_F(Backups, ALargeCopyIsWholeWhenWrittenOutAsItGoes) {
  ASSERT_TRUE(sql::execute(live,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE "
                           "i<40) INSERT INTO settings(key,value) SELECT 'filler-'||i, "
                           "CAST(zeroblob(4000000) AS TEXT) FROM n"));
  auto source_pages = sql::query_i64(live, "PRAGMA page_count");
  ASSERT_TRUE(source_pages);
  ASSERT_GT(*source_pages * 4096, std::int64_t{150} << 20);
  auto snapshot = open_snapshot(live);
  ASSERT_TRUE(snapshot && *snapshot);
  auto copy = take_copy(**snapshot, (dir / "large.db").string());
  ASSERT_TRUE(copy) << copy.error();
  auto held = Connection::open_with_flags(copy->path(), SQLITE_OPEN_READONLY, 5000);
  ASSERT_TRUE(held);
  EXPECT_EQ(sql::query_i64(*held, "PRAGMA page_count").value_or(0), *source_pages);
  EXPECT_EQ(
      sql::query_i64(*held, "SELECT count(*) FROM settings WHERE key LIKE 'filler-%'").value_or(0),
      40);
}

// The mark moves with every change to the data, whoever made it, and stays
// while nothing changes: a copy taken from a snapshot is only as good as
// the mark taken with it.
TEST_F(Backups, TheChangeMarkMovesWithEveryChange) {
  auto other = Connection::open((dir / "live.db").string());
  ASSERT_TRUE(other);
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"row", [&] { ASSERT_TRUE(sql::execute(live, "UPDATE users SET display_name='z'")); }},
      {"rollback",
       [&] { ASSERT_TRUE(live.exec("BEGIN; DELETE FROM users WHERE username='c'; ROLLBACK")); }},
      {"outside", [&] { ASSERT_TRUE(sql::execute(*other, "UPDATE users SET display_name='y'")); }},
      {"schema", [&] { ASSERT_TRUE(other->exec("CREATE TABLE t(x); DROP TABLE t")); }},
  };
  for (const auto& [name, change] : changes) {
    auto before = change_mark(live);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(change_mark(live).value_or(0), *before) << name;
    ASSERT_TRUE(sql::query_i64(live, "SELECT count(*) FROM users"));  // a read changes nothing
    EXPECT_EQ(change_mark(live).value_or(0), *before) << name;
    change();
    EXPECT_NE(change_mark(live).value_or(0), *before) << name;
  }
}

// Work files of copies and restores that a run left behind go at the next
// start; those of a run still going, newer ones and other files stay.
// A restore cut short leaves its note: at the next start the safety copy
// goes when the live data holds no audit row of that restore (the data was
// not replaced), and stays when it does.
TEST_F(Backups, ASafetyCopyOfARestoreThatDidNotEndIsRemovedAtTheNextStart) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  struct Case {
    const char* name;
    bool restored;
  };
  for (const Case c : {Case{"cut short", false}, Case{"restored", true}}) {
    SCOPED_TRACE(c.name);
    const std::string safety =
        (dir / (std::string("Orvel_before-restore_") + (c.restored ? "2" : "1") + ".db")).string();
    ASSERT_TRUE(write_backup(live, safety));
    ASSERT_TRUE(note_restore_begun(data.string(), safety));
    if (c.restored) {
      ASSERT_TRUE(
          audit(live, std::nullopt, "restore", "database", "x.db", restore_audit_details(safety)));
    }
    drop_unfinished_safety_copy(live, data.string());
    EXPECT_EQ(fs::exists(safety), c.restored);
    EXPECT_TRUE(fs::is_empty(data));  // the note is gone either way
  }
  // Without a note nothing is touched.
  const std::string kept = (dir / "Orvel_before-restore_3.db").string();
  ASSERT_TRUE(write_backup(live, kept));
  drop_unfinished_safety_copy(live, data.string());
  EXPECT_TRUE(fs::exists(kept));
}

// A copy in WAL mode, with its log or without it, restores from its private
// copy, and nothing is written beside the chosen file.
TEST_F(Backups, ACopyInWalModeRestoresWithOrWithoutItsLogAndNothingIsWrittenBesideIt) {
  const fs::path media = dir / "media";
  fs::create_directories(media);
  ASSERT_TRUE(write_backup(live, (media / "copy.db").string()));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((media / "copy.db").c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "UPDATE projects SET deleted_at='2025-02-02' WHERE code='P-1'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  fs::remove(media / "copy.db-shm");
  ASSERT_TRUE(fs::exists(media / "copy.db-wal"));
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(media)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  auto with_log = open_backup(live, (media / "copy.db").string());
  ASSERT_TRUE(with_log) << with_log.error();
  EXPECT_EQ(with_log->projects, 1);  // the change in the log came along
  EXPECT_EQ(listing(), before);
  fs::remove(media / "copy.db-wal");
  auto alone = open_backup(live, (media / "copy.db").string());
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->projects, 2);
  EXPECT_EQ(listing().size(), before.size() - 1);
}

TEST_F(Backups, LeftWorkFilesAreSweptAndOthersKept) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getppid());
  const fs::path folder = dir / "sweep";
  fs::create_directories(folder);
  const std::vector<std::string> swept = {
      ".Orvel_1.db.part-" + dead + "-AbC123", ".Orvel_1.db.part-" + dead + "-AbC123-journal",
      ".Orvel_2.db.part-Xy12zW",  // an older run's name, without a process id
      ".orvel-restore-" + dead + "-QwErTy", ".orvel-restore-" + dead + "-QwErTy-journal"};
  // A noted part's (".part-{pid}-…") goes by its note alone: its process
  // may be another namespace's.
  const std::vector<std::string> kept = {".Orvel_3.db.part-" + alive + "-AbC123",
                                         "Orvel_4.db",
                                         "Orvel_4.db.part-" + dead + "-AbC123",
                                         ".notes",
                                         ".Orvel_6.db.part-NeWeR1",
                                         ".part-" + dead + "-0123456789abcdef-AbC123"};
  for (const auto& name : swept) std::ofstream(folder / name) << "x";
  for (const auto& name : kept) std::ofstream(folder / name) << "x";
  fs::create_directory(folder / (".Orvel_5.db.part-" + dead + "-folder"));
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& e : fs::directory_iterator(folder)) {
    const bool newer = e.path().filename().string().ends_with("NeWeR1");
    fs::last_write_time(e.path(),
                        fs::file_time_type::clock::now() + std::chrono::seconds(newer ? 60 : -60));
  }
  sweep_work_files(folder.string(), now);
  for (const auto& name : swept) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / (".Orvel_5.db.part-" + dead + "-folder")));
}

TEST_F(Backups, ADamagedCopyIsNamedAsDamaged) {
  const std::string path = crafted("damaged.db", [](Connection&) {});
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The header's free-list trunk and count now point past the file's end.
    f.seekp(32);
    const char bogus[8] = {0x00, 0x0f, 0x42, 0x40, 0x00, 0x00, 0x00, 0x01};
    f.write(bogus, sizeof bogus);
  }
  auto r = verify_backup(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(fill("النسخة تالفة: {}", {""}))) << r.error();
}

TEST_F(Backups, AnOlderVersionAndAnotherPageSizeRestoreAndMigrate) {
  auto v12 = Connection::open((dir / "v12.db").string());
  ASSERT_TRUE(v12);
  ASSERT_TRUE(v12->exec("PRAGMA page_size=8192"));
  ASSERT_TRUE(migrate_to(*v12, 12));
  ASSERT_TRUE(
      v12->exec("INSERT INTO users(username,display_name,pass_hash,role) "
                "VALUES ('old','old','x','admin')"));
  auto summary = open_backup(live, (dir / "v12.db").string());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->schema, 12);
  EXPECT_EQ(summary->projects, 0);
  EXPECT_EQ(summary->users, 1);
  EXPECT_EQ(live_count("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(live_count("SELECT count(*) FROM users"), 1);
  EXPECT_EQ(live_count("PRAGMA page_size"), 8192);
  EXPECT_EQ(live_count("PRAGMA foreign_keys"), 1);
  auto mode = sql::query_row(live, "PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->text(0).value_or(""), "wal");
}

}  // namespace
}  // namespace orvel
