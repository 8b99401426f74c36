#include "store/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/test_dir.h"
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
       fill("ليس ملف نسخة احتياطية: {}", {"unable to open database file"})},
      {(dir / "notes.txt").string(), kNotABackup},
      {(dir / "empty.db").string(), kNotABackup},
      {crafted("v16.db", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version=16")); }),
       fill("النسخة من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً", {"16"})},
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
