// The data file after every road out of the program, and sign-ins and
// restores that cannot stall or lock out an office, run as a user would:
// `orvel --headless` with a home of its own. The database file copied alone,
// as an office copies it by hand, must hold every change once the program
// has ended by the end of its input or by a signal, and a few seconds after
// its last change while it stays open; a kill while it merges
// its log leaves the database whole; a stored hash of absurd cost is a
// failed sign-in at once; a copy in WAL mode restores from a read-only
// folder and nothing is written beside it; a linked computer's wrong
// passwords hold back that computer alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/wait_testing.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::free_port_pair;
using testing_support::Instance;
using testing_support::prepare_database;

constexpr const char* kAdmin =
    R"({"username":"admin","displayName":"المدير","password":"secret-pass"})";
constexpr const char* kSignIn = R"({"username":"admin","password":"secret-pass"})";
constexpr const char* kWrong = R"({"username":"admin","password":"wrong-pass"})";
constexpr const char* kBadCredentials = "اسم المستخدم أو كلمة السر غير صحيحة";
// Argon2id asking for 400 million passes: minutes of work if it were checked.
constexpr const char* kHugeHash =
    "$argon2id$v=19$m=8,t=400000000,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
    "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

void create_project(Instance& orvel, const std::string& code) {
  orvel.ok(
      "create_project",
      R"({"input":{"code":")" + code +
          R"(","name":"فيلا","client":null,"model_idx":13,"start":46000,)"
          R"("target":null,"footing":null,"start_phase":null,"end_phase":null,)"
          R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})");
}

// Whether the process has ended, without taking its exit status.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

bool wait_ended(pid_t pid, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (has_ended(pid)) return true;
  return false;
}

struct FileFacts {
  std::string integrity;
  std::int64_t projects = -1;
};

// What the database file at PATH holds, opened as it lies (with its log, if any).
FileFacts facts_of(const fs::path& path) {
  FileFacts out;
  auto db = sql::Connection::open(path.string());
  if (!db) return out;
  if (auto row = sql::query_row(*db, "PRAGMA integrity_check")) out.integrity = *row->text(0);
  out.projects =
      sql::query_i64(*db, "SELECT count(*) FROM projects WHERE deleted_at IS NULL").value_or(-1);
  return out;
}

// What the database file holds without its log: copied alone, as an office
// copies it by hand.
FileFacts facts_of_file_alone(const fs::path& app_dir, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy_file(app_dir / "corvantis.db", scratch / "copy.db");
  return facts_of(scratch / "copy.db");
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(DataFileRoad, EveryRoadOutLeavesTheWholeDatabaseInItsFile) {
  const fs::path root = platform::fresh_test_dir("data-file-roads");
  struct Road {
    const char* name;
    int signal;  // 0: the end of input
  };
  for (const Road road : {Road{"end of input", 0}, Road{"SIGTERM", SIGTERM}, Road{"SIGINT", SIGINT},
                          Road{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(road.name);
    const fs::path home = root / std::to_string(road.signal);
    Instance orvel(home, free_port_pair());
    prepare_database(orvel.app_dir());
    orvel.start();
    ASSERT_TRUE(orvel.call("create_admin", kAdmin).find("ok"));
    for (const char* code : {"V-1", "V-2", "V-3"}) create_project(orvel, code);
    if (road.signal != 0) {
      ASSERT_EQ(::kill(orvel.pid(), road.signal), 0);
      // It ends by the signal, not by the end of input that stop() gives.
      EXPECT_TRUE(wait_ended(orvel.pid(), 60s));
    }
    orvel.stop();  // expects exit status 0

    EXPECT_EQ(size_or_zero(orvel.app_dir() / "corvantis.db-wal"), 0u);
    const FileFacts alone = facts_of_file_alone(orvel.app_dir(), home / "scratch");
    EXPECT_EQ(alone.integrity, "ok");
    EXPECT_EQ(alone.projects, 3);
  }
  fs::remove_all(root);
}

// While the program stays open, a few seconds after its last change the log
// is merged and emptied: the file copied alone then holds every change the
// program has answered, and again after more changes.
TEST(DataFileRoad, AFewIdleSecondsLeaveEveryChangeInTheFileWhileTheProgramRuns) {
  const fs::path root = platform::fresh_test_dir("data-file-idle");
  Instance orvel(root / "home", free_port_pair());
  prepare_database(orvel.app_dir());
  orvel.start();
  ASSERT_TRUE(orvel.call("create_admin", kAdmin).find("ok"));
  const fs::path wal = orvel.app_dir() / "corvantis.db-wal";
  int made = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 3; ++i) create_project(orvel, "I-" + std::to_string(++made));
    EXPECT_GT(size_or_zero(wal), 0u);
    // What the idle merge is for: the file alone holds every change, its log
    // emptied.
    EXPECT_TRUE(testing_support::wait_until([&] {
      return facts_of_file_alone(orvel.app_dir(), root / "scratch").projects == made &&
             size_or_zero(wal) == 0;
    })) << "the log is still there a minute after the last change";
    const FileFacts alone = facts_of_file_alone(orvel.app_dir(), root / "scratch");
    EXPECT_EQ(alone.integrity, "ok");
    EXPECT_EQ(alone.projects, made);
    // Still running, and still answering.
    EXPECT_EQ(orvel.ok("list_projects").as_array().size(), std::size_t(made));
  }
  orvel.stop();
  fs::remove_all(root);
}

TEST(DataFileRoad, AKillDuringTheClosingMergeLeavesTheDatabaseWhole) {
  const fs::path root = platform::fresh_test_dir("data-file-kill");
  Instance orvel(root / "home", free_port_pair());
  prepare_database(orvel.app_dir());
  std::int64_t acknowledged = 0;
  // Kills from the moment the input ends to well after the merge began.
  for (const auto delay : {0ms, 3ms, 10ms, 25ms, 60ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    orvel.start();
    const bool first = acknowledged == 0;
    ASSERT_TRUE(orvel.call(first ? "create_admin" : "login", first ? kAdmin : kSignIn).find("ok"));
    for (int i = 0; i < 8; ++i) create_project(orvel, "K-" + std::to_string(++acknowledged));
    (void)orvel.end_input_and_kill_after(delay);  // killed, or ended on its own first
    const FileFacts now = facts_of(orvel.app_dir() / "corvantis.db");
    EXPECT_EQ(now.integrity, "ok");
    EXPECT_EQ(now.projects, acknowledged);
  }
  fs::remove_all(root);
}

// Sets every password hash of the database at PATH, or only USER's, to HASH.
void set_hash(const fs::path& path, const std::string& hash, const std::string& user = "") {
  auto db = sql::Connection::open(path.string());
  ASSERT_TRUE(db) << db.error();
  const std::string which = user.empty() ? "" : " WHERE username=?";
  auto st = sql::query(*db, "UPDATE users SET pass_hash=?" + which);
  ASSERT_TRUE(st) << st.error();
  ASSERT_TRUE(st->bind(1, hash));
  if (!user.empty()) {
    ASSERT_TRUE(st->bind(2, user));
  }
  ASSERT_TRUE(st->step());
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(DataFileRoad, AStoredHashOfHugeCostFailsAtOnceAndACopyWithOnlySuchIsRefused) {
  const fs::path root = platform::fresh_test_dir("data-file-hash");
  Instance orvel(root / "home", free_port_pair());
  prepare_database(orvel.app_dir());
  orvel.start();
  ASSERT_TRUE(orvel.call("create_admin", kAdmin).find("ok"));
  orvel.ok(
      "add_user",
      R"({"username":"second","displayName":"الثاني","password":"second-pass","role":"admin"})");
  create_project(orvel, "H-1");
  orvel.stop();

  // A copy in which every account has such a hash: nobody could sign in after it.
  const fs::path copy = root / "huge.db";
  fs::copy_file(orvel.app_dir() / "corvantis.db", copy);
  set_hash(copy, kHugeHash);
  // The live data: only the first administrator's hash is of that cost.
  set_hash(orvel.app_dir() / "corvantis.db", kHugeHash, "admin");

  orvel.start();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(orvel.err("login", kSignIn), kBadCredentials);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not minutes of Argon2 work
  orvel.ok("login", R"({"username":"second","password":"second-pass"})");
  EXPECT_EQ(orvel.err("restore_backup_file", R"({"stamp":"1","path":)" + quoted(copy) + "}"),
            "لا يمكن استرجاع هذه النسخة: كلمات السر المحفوظة فيها لا يتحقق منها البرنامج، فلن "
            "يستطيع أي مستخدم الدخول بعد استرجاعها");
  // Nothing was restored, and no safety copy was made.
  EXPECT_EQ(orvel.ok("list_projects").as_array().size(), 1u);
  EXPECT_TRUE(orvel.ok("list_backups").as_array().empty());
  orvel.stop();
  fs::remove_all(root);
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(DataFileRoad, ACopyInWalModeRestoresFromAReadOnlyFolderWithOrWithoutItsLog) {
  const fs::path root = platform::fresh_test_dir("data-file-ro");
  // The copy: an office's live data in WAL mode, two projects, one of them
  // deleted in the log alone.
  Instance office(root / "office", free_port_pair());
  prepare_database(office.app_dir());
  office.start();
  ASSERT_TRUE(office.call("create_admin", kAdmin).find("ok"));
  create_project(office, "W-1");
  create_project(office, "W-2");
  office.stop();
  const fs::path media = root / "media";
  fs::create_directories(media);
  fs::copy_file(office.app_dir() / "corvantis.db", media / "alone.db");
  fs::copy_file(office.app_dir() / "corvantis.db", media / "with_log.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((media / "with_log.db").c_str(), &db), SQLITE_OK);
    // The log stays beside the file when this connection closes.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA wal_autocheckpoint=0; UPDATE projects SET "
                           "deleted_at=datetime('now') WHERE code='W-1'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_GT(size_or_zero(media / "with_log.db-wal"), 0u);
  fs::remove(media / "with_log.db-shm");

  // Read-only where the system allows it (a bind mount, as root); the
  // folder's names are compared either way.
  const fs::path ro = root / "ro";
  fs::create_directories(ro);
  const bool mounted = ::mount(media.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0;
  const bool read_only = mounted && ::mount(nullptr, ro.c_str(), nullptr,
                                            MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  const fs::path from = mounted ? ro : media;
  if (!read_only) std::fprintf(stderr, "note: no read-only bind mount here; folder checked only\n");
  const std::set<std::string> before = names_in(media);

  Instance orvel(root / "home", free_port_pair());
  prepare_database(orvel.app_dir());
  orvel.start();
  ASSERT_TRUE(orvel.call("create_admin", kAdmin).find("ok"));
  struct Case {
    const char* file;
    std::uint64_t projects;
  };
  for (const Case c : {Case{"with_log.db", 1}, Case{"alone.db", 2}}) {
    SCOPED_TRACE(c.file);
    orvel.ok("login", kSignIn);  // the office's administrator after the first restore
    json::Value done =
        orvel.ok("restore_backup_file", R"({"stamp":"1","path":)" + quoted(from / c.file) + "}");
    ASSERT_TRUE(done.find("projects")) << json::write(done);
    EXPECT_EQ(done.find("projects")->to_double(), double(c.projects));
  }
  EXPECT_EQ(names_in(media), before);
  orvel.ok("login", kSignIn);
  EXPECT_EQ(orvel.err("restore_backup_file",
                      R"({"stamp":"1","path":)" + quoted(from / "missing.db") + "}"),
            "الملف غير موجود: " + (from / "missing.db").string());
  orvel.stop();
  if (mounted) ::umount(ro.c_str());
  fs::remove_all(root);
}

TEST(DataFileRoad, WrongPasswordsFromALinkedComputerHoldBackOnlyThatComputer) {
  const fs::path root = platform::fresh_test_dir("data-file-throttle");
  const std::uint16_t port = free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  prepare_database(main.app_dir());
  main.start();
  client.start();
  ASSERT_TRUE(main.call("create_admin", kAdmin).find("ok"));
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  client.ok("net_client_set", R"({"server":")" + addr + R"(","code":")" + code + "\"}");

  for (int i = 0; i < 20; ++i) {
    const std::string refused = client.err("net_login", kWrong);
    if (i < 5) {
      EXPECT_EQ(refused, kBadCredentials);
    } else {
      EXPECT_TRUE(refused.starts_with("محاولات دخول خاطئة كثيرة بهذا الاسم")) << refused;
    }
  }
  // The linked computer waits, even with the right password; the main
  // device's own sign-in does not.
  EXPECT_TRUE(client.err("net_login", kSignIn).starts_with("محاولات دخول خاطئة كثيرة"));
  EXPECT_EQ(main.ok("login", kSignIn).find("username")->as_string(), "admin");
  client.stop();
  main.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
