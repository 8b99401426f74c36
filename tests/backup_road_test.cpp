// Copies and restores through the headless program when things go wrong:
// another program holding the database, and the program killed while it
// restores. An error reply leaves no copy, no audit row and no safety copy;
// a kill leaves the old data or the restored data whole, and the next start
// clears the work files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/busy_text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/test_dir.h"
#include "store/db.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using namespace std::chrono_literals;

std::string req(const std::string& id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}\n";
}

std::string quoted(const std::string& text) { return json::write(json::Value(text)); }

class BackupRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform::fresh_test_dir("backup-road");
    fs::create_directories(root / "run");
    fs::create_directories(root / "tmp");
    env = {{"HOME", root.string()},
           {"XDG_DATA_HOME", (root / "data").string()},
           {"XDG_RUNTIME_DIR", (root / "run").string()},
           {"TMPDIR", (root / "tmp").string()}};
    live = root / "data" / "com.corvantis.planner" / "corvantis.db";
    backups = root / "Documents" / "Orvel" / "Backups";
  }
  void TearDown() override { fs::remove_all(root); }

  // A started program, signed in as the administrator (made on first use).
  std::unique_ptr<Child> start() {
    auto orvel = std::make_unique<Child>(std::vector<std::string>{ORVEL_BINARY, "--headless"}, env);
    EXPECT_TRUE(orvel->started());
    if (!admin_made) {
      call(*orvel, "create_admin",
           R"({"username":"admin","displayName":"المدير","password":"secret-pass"})");
      admin_made = true;
    }
    EXPECT_TRUE(ok(call(*orvel, "login", R"({"username":"admin","password":"secret-pass"})")));
    return orvel;
  }

  json::Value call(Child& orvel, const std::string& cmd, const std::string& args = "{}") {
    orvel.write(req("r", cmd, args));
    auto line = orvel.read_line(120s);
    if (!line) return json::Value();
    auto v = json::parse(*line);
    return v ? *v : json::Value();
  }
  static const json::Value* ok(const json::Value& reply) { return reply.find("ok"); }
  static std::string err(const json::Value& reply) {
    const json::Value* e = reply.find("err");
    return e && e->is_string() ? e->as_string() : "no error";
  }

  std::int64_t count(const std::string& sql) {
    auto db = Connection::open(live.string());
    EXPECT_TRUE(db);
    auto n = sql::query_i64(*db, sql);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
  }

  // Names in a folder that a finished run must not leave: work files.
  static std::vector<std::string> work_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".orvel-restore-") || name.find(".part-") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  // Ends a program as a user would, by closing its input.
  static void stop(std::unique_ptr<Child>& orvel) {
    orvel->close_input();
    orvel->wait();
    orvel.reset();
  }

  fs::path root, live, backups;
  bool admin_made = false;
  std::map<std::string, std::string> env;
};

// Another program holds the database: with a read transaction a restore
// cannot have the file to itself; with a write lock neither a copy's audit
// row nor a restore can be written. Each answers the busy text and leaves no
// copy, audit row or safety copy; a copy beside a mere reader is made.
TEST_F(BackupRoad, ABusyDatabaseAnswersBusyAndLeavesNothing) {
  auto orvel = start();
  const json::Value first = call(*orvel, "create_backup", R"({"stamp":"1"})");
  ASSERT_TRUE(ok(first)) << err(first);
  const std::string good = ok(first)->find("path")->as_string();
  const std::int64_t rows = count("SELECT count(*) FROM audit_log");
  const std::string chosen = (root / "chosen.db").string();

  auto outside = Connection::open(live.string());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->exec("BEGIN"));
  ASSERT_TRUE(sql::query_i64(*outside, "SELECT count(*) FROM users"));
  const json::Value read_restore =
      call(*orvel, "restore_backup_file", R"({"stamp":"2","path":)" + quoted(good) + "}");
  EXPECT_EQ(err(read_restore), sql::kBusy);
  const json::Value beside_reader = call(*orvel, "create_backup", R"({"stamp":"3"})");
  ASSERT_TRUE(ok(beside_reader)) << err(beside_reader);
  EXPECT_TRUE(fs::exists(ok(beside_reader)->find("path")->as_string()));
  ASSERT_TRUE(outside->exec("COMMIT"));

  ASSERT_TRUE(outside->exec("BEGIN IMMEDIATE"));
  EXPECT_EQ(err(call(*orvel, "create_backup", R"({"stamp":"4"})")), sql::kBusy);
  EXPECT_EQ(err(call(*orvel, "backup_to_file", R"({"stamp":"5","path":)" + quoted(chosen) + "}")),
            sql::kBusy);
  EXPECT_EQ(
      err(call(*orvel, "restore_backup_file", R"({"stamp":"6","path":)" + quoted(good) + "}")),
      sql::kBusy);
  ASSERT_TRUE(outside->exec("COMMIT"));
  *outside = Connection();

  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), rows + 1);  // stamp 3's row only
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='restore'"), 0);
  EXPECT_FALSE(fs::exists(chosen));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backups))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Orvel_1.db", "Orvel_3.db"}));
  // Sign-in and the data are as they were; with the database free again a
  // restore goes through.
  const json::Value restored =
      call(*orvel, "restore_backup_file", R"({"stamp":"7","path":)" + quoted(good) + "}");
  ASSERT_TRUE(ok(restored)) << err(restored);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='restore'"), 1);
  EXPECT_TRUE(work_files(backups).empty());
}

// Files edited by another SQLite program (Debian's python3) after a good
// copy: each passes the integrity check, yet would lock everyone out, break
// every list or leave broken references once restored. Each is refused as
// not a backup; the data stays and signing in still works.
TEST_F(BackupRoad, CraftedCopiesAreRefusedAndSignInStillWorks) {
  auto orvel = start();
  const json::Value made = call(*orvel, "create_backup", R"({"stamp":"1"})");
  ASSERT_TRUE(ok(made)) << err(made);
  const std::string good = ok(made)->find("path")->as_string();
  const fs::path script = root / "craft.py";
  std::ofstream(script) << R"(import shutil, sqlite3, sys
good, out = sys.argv[1], sys.argv[2]
edits = {
  'audit_check': lambda c, s: c.executescript(
      'PRAGMA legacy_alter_table=ON; DELETE FROM audit_log; ALTER TABLE audit_log RENAME TO o; '
      + s('audit_log')[:s('audit_log').rfind(')')] + ', CHECK(0)); DROP TABLE o;'),
  'text_in_number': lambda c, s: c.execute("UPDATE calendars SET ramadan_mode='abc'"),
  'orphans': lambda c, s: c.executescript(
      'PRAGMA foreign_keys=OFF; DELETE FROM templates WHERE id=(SELECT min(id) FROM templates);'),
  'renamed_index': lambda c, s: c.executescript(
      'DROP INDEX {0}; {1};'.format(*c.execute("SELECT name, replace(sql, name, name || '_x') "
          "FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name").fetchone())),
  'column_check': lambda c, s: c.executescript(
      'PRAGMA legacy_alter_table=ON; ALTER TABLE calendars RENAME TO o; '
      + s('calendars').replace('name TEXT NOT NULL', 'name TEXT NOT NULL CHECK(length(name) < 999)')
      + '; INSERT INTO calendars SELECT * FROM o; DROP TABLE o;'),
}
for name, edit in edits.items():
    shutil.copy(good, out + '/' + name + '.db')
    c = sqlite3.connect(out + '/' + name + '.db')
    s = lambda t: c.execute("SELECT sql FROM sqlite_master WHERE name=?", (t,)).fetchone()[0]
    edit(c, s)
    c.commit()
    print(name, c.execute('PRAGMA integrity_check').fetchone()[0])
    c.close()
)";
  const fs::path crafted = root / "crafted";
  fs::create_directories(crafted);
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + good + "' '" +
                          crafted.string() + "' > '" + (root / "craft.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream printed(root / "craft.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}),
            "audit_check ok\ntext_in_number ok\norphans ok\nrenamed_index ok\ncolumn_check ok\n");
  const std::int64_t rows = count("SELECT count(*) FROM audit_log");
  const std::int64_t templates = count("SELECT count(*) FROM templates");
  int n = 0;
  for (const char* name :
       {"audit_check", "text_in_number", "orphans", "renamed_index", "column_check"}) {
    const std::string path = (crafted / (std::string(name) + ".db")).string();
    EXPECT_EQ(
        err(call(*orvel, "restore_backup_file",
                 R"({"stamp":")" + std::to_string(++n) + R"(","path":)" + quoted(path) + "}")),
        "هذا الملف ليس نسخة احتياطية من أورفل")
        << name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), rows);
  EXPECT_EQ(count("SELECT count(*) FROM templates"), templates);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%CHECK(0)%'"), 0);
  EXPECT_TRUE(ok(call(*orvel, "list_projects")));
  EXPECT_TRUE(ok(call(*orvel, "logout")));
  EXPECT_TRUE(ok(call(*orvel, "login", R"({"username":"admin","password":"secret-pass"})")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backups))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Orvel_1.db"});  // no safety copy of a refused restore
  stop(orvel);
}

// The program is killed while it restores: in the middle of replacing the
// live data (its rollback journal on disk), while it checks the chosen file,
// and just after. Each next start finds the old data or the restored data
// whole, with the restore's audit row exactly when the data is restored,
// and no work file left.
TEST_F(BackupRoad, AKillDuringARestoreLeavesTheOldOrTheNewDataWhole) {
  std::string plain, padded;
  {
    auto orvel = start();
    const json::Value made = call(*orvel, "create_backup", R"({"stamp":"10"})");
    ASSERT_TRUE(ok(made)) << err(made);
    plain = ok(made)->find("path")->as_string();
    stop(orvel);
  }
  // The other data: one more user and a large setting, so that copying it
  // takes a while.
  padded = (root / "padded.db").string();
  fs::copy_file(plain, padded);
  {
    auto db = Connection::open(padded);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("INSERT INTO users(username,display_name,pass_hash,role) "
                 "VALUES ('second','ثان','x','viewer')"));
    ASSERT_TRUE(sql::execute(*db, "INSERT INTO settings(key,value) VALUES ('test.pad',?)",
                             std::string(48 << 20, 'p')));
  }
  const fs::path journal = live.string() + "-journal";
  enum class Kill { kMidReplace, kEarly, kNone };
  const std::vector<std::pair<Kill, std::string>> rounds = {
      {Kill::kMidReplace, padded}, {Kill::kEarly, padded}, {Kill::kNone, padded},
      {Kill::kMidReplace, plain},  {Kill::kNone, plain},
  };
  int n = 0;
  for (const auto& [kill, source] : rounds) {
    SCOPED_TRACE(n);
    const std::int64_t users_before = count("SELECT count(*) FROM users");
    {
      auto orvel = start();
      orvel->write(
          req("r", "restore_backup_file",
              R"({"stamp":"9-)" + std::to_string(n++) + R"(","path":)" + quoted(source) + "}"));
      if (kill == Kill::kMidReplace) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!fs::exists(journal) && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(200us);
        EXPECT_TRUE(fs::exists(journal));
        ::kill(orvel->pid(), SIGKILL);
      } else if (kill == Kill::kEarly) {
        std::this_thread::sleep_for(100ms);
        ::kill(orvel->pid(), SIGKILL);
      } else {
        auto line = orvel->read_line(120s);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"ok\""), std::string::npos) << *line;
      }
    }
    // The next start plays back what the kill interrupted.
    auto after = start();
    const std::int64_t users = count("SELECT count(*) FROM users");
    const std::int64_t pad = count("SELECT count(*) FROM settings WHERE key='test.pad'");
    const std::int64_t restore_rows = count(
        "SELECT count(*) FROM audit_log WHERE action='restore' AND details LIKE '%restore_9-" +
        std::to_string(n - 1) + ".db'");
    const std::int64_t wanted = source == padded ? 2 : 1;
    EXPECT_TRUE(users == users_before || users == wanted) << users;
    EXPECT_EQ(pad, users == 2 ? 1 : 0);
    if (kill == Kill::kNone) {
      EXPECT_EQ(users, wanted);
      EXPECT_EQ(restore_rows, 1);
    } else if (kill == Kill::kMidReplace) {
      EXPECT_EQ(users, users_before);
      EXPECT_EQ(restore_rows, 0);
    } else {
      EXPECT_EQ(restore_rows, users == users_before ? 0 : 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    auto db = Connection::open(live.string());
    ASSERT_TRUE(db);
    auto check = sql::query_row(*db, "PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(0).value_or(""), "ok");
    EXPECT_TRUE(work_files(live.parent_path()).empty());
    EXPECT_TRUE(work_files(backups).empty());
    stop(after);
  }
}

}  // namespace
}  // namespace orvel
