// Files a user saves, and the program's data, through `orvel --headless` as
// a user's commands reach it: nothing saved lands on the live database, the
// files beside it or anywhere in the data folder, whatever the path is
// called; a copy stopped by a signal or a kill leaves no part of itself
// where the user chose; two programs with one process id (in containers of
// their own) saving into one folder leave each other's parts alone; a copy
// in which no administrator could sign in is never restored; a NUL or a
// control character never enters a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/failure_text.h"
#include "core/json/write.h"
#include "core/target_guard.h"
#include "core/text.h"
#include "headless_testing.h"
#include "platform/test_dir.h"
#include "store/projects.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessSession;
using testing::json_quoted;
using testing::sqlite3_dump;

using testing::kAdmin;
using testing::kSignIn;

fs::path data_dir(const fs::path& root) { return testing::headless_db_path(root).parent_path(); }

// The names in FOLDER that are parts of saved files or their notes.
std::vector<std::string> parts_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".part-") != std::string::npos || name.starts_with(".saving-") ||
        name.ends_with(".tmp"))
      out.push_back(name);
  }
  return out;
}

// A program with its admin signed in and one project, "V-1".
void start_office(HeadlessSession& program) {
  ASSERT_EQ(program.error_of("create_admin", kAdmin), "ok");
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
  ASSERT_EQ(program.error_of("list_projects", "{}"), "ok");  // the figures kept beside it
}

TEST(SavedFiles, NothingSavedLandsOnTheProgramsOwnData) {
  const fs::path root = platform::fresh_test_dir("saved-own-data");
  testing::prepare_database(root);
  const fs::path data = data_dir(root);
  const fs::path db = testing::headless_db_path(root);
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  fs::create_symlink(db, outside / "link.db");
  fs::create_hard_link(db, outside / "hard.db");
  fs::create_directory_symlink(data, outside / "data-link");
  const std::string live(kLiveDatabaseText), folder(kDataFolderText);
  {
    HeadlessSession program(root);
    start_office(program);
    const std::string drawing =
        R"({"plot":{"w":20,"d":30},"floors":[{"rects":[[0,0,10,8]],"name":"أرضي"}],)"
        R"("axesY":{"1":0},"axesX":{"B":5,"A":0},"levels":[0,3],"columns":[["A","1"]]})";
    ASSERT_EQ(program.error_of("villa_model_save", R"({"projectId":1,"name":"أ","model":)" +
                                                       json_quoted(drawing) + "}"),
              "ok");
    const std::string before = sqlite3_dump(db);
    fs::create_directories(data / "net_tmp");
    const struct {
      std::string path;
      const std::string& refusal;
    } targets[] = {
        {db.string(), live},
        {db.string() + "-wal", live},
        {db.string() + "-shm", live},
        {db.string() + ".figures", live},
        {(data / "orvel.lock").string(), live},
        {(data / "." / "corvantis.db").string(), live},
        {data.string() + "//corvantis.db", live},
        {(data / ".." / "com.corvantis.planner" / "corvantis.db").string(), live},
        {(outside / "link.db").string(), live},
        {(outside / "hard.db").string(), live},
        {(data / "new.cvproj").string(), folder},
        {(data / "site_photos" / "new.cvproj").string(), folder},
        // The office's transfer folder: a file saved there would be taken
        // for a leftover of a transfer at the next start.
        {(data / "net_tmp" / "new.cvproj").string(), folder},
        {(outside / "data-link" / "new.cvproj").string(), folder},
    };
    const char* commands[] = {"save_project_file", "hasr_send", "backup_to_file",
                              "villa_model_export"};
    for (const char* cmd : commands) {
      for (const auto& t : targets) {
        SCOPED_TRACE(std::string(cmd) + " " + t.path);
        const std::string args =
            R"({"projectId":1,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00",)"
            R"("path":)" +
            json_quoted(t.path) + "}";
        const std::string error = program.error_of(cmd, args);
        EXPECT_NE(error.find(t.refusal), std::string::npos) << error;
      }
    }

    // The export folder a link into the data folder, or an export's name a
    // hard link to the database: refused the same way.
    const fs::path exports = root / "Documents" / "Orvel";
    fs::create_directories(exports.parent_path());
    fs::create_directory_symlink(data, exports);
    const std::string png =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4"
        "DwABBAEAW9JTOQAAAABJRU5ErkJggg==";
    const std::pair<const char*, std::string> exporting[] = {
        {"export_excel", R"({"projectId":1})"},
        {"export_xer", R"({"projectId":1,"encoding":"utf8","today":46000})"},
        {"export_msp", R"({"projectId":1})"},
        {"save_report_image", R"({"name":"weekly","data":")" + png + R"("})"},
    };
    for (const auto& [cmd, args] : exporting) {
      SCOPED_TRACE(cmd);
      const std::string error = program.error_of(cmd, args);
      EXPECT_NE(error.find(folder), std::string::npos) << error;
    }
    // The report pictures' folder, made for a picture refused there, goes
    // with it.
    EXPECT_FALSE(fs::exists(data / "تقارير المالك"));
    fs::remove(exports);
    fs::create_directories(exports);
    fs::create_hard_link(db, exports / "V-1.xlsx");
    EXPECT_NE(program.error_of("export_excel", R"({"projectId":1})").find(live), std::string::npos);

    EXPECT_TRUE(before == sqlite3_dump(db)) << "the database changed";
    EXPECT_EQ(program.error_of("list_projects", "{}"), "ok");
  }
  fs::remove(outside / "hard.db");
  fs::remove(root / "Documents" / "Orvel" / "V-1.xlsx");
  EXPECT_FALSE(fs::exists(data / "new.cvproj"));
  EXPECT_TRUE(fs::is_empty(data / "net_tmp"));
  EXPECT_TRUE(parts_in(data).empty());
  EXPECT_TRUE(parts_in(data / "net_tmp").empty());
  EXPECT_TRUE(parts_in(outside).empty());
  // The program starts again on the same data.
  {
    HeadlessSession program(root);
    ASSERT_EQ(program.error_of("login", kSignIn), "ok");
    json::Value list = program.call("list_projects", "{}");
    ASSERT_TRUE(list.find("ok")) << json::write(list);
    EXPECT_EQ(list.find("ok")->as_array().size(), 1u);
  }
  fs::remove_all(root);
}

// A database of some size: the copy of it takes long enough to be stopped
// half way.
void make_large(const fs::path& db) {
  testing::sqlite3_run(db,
                       "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<160) "
                       "INSERT INTO audit_log(action,entity,entity_id,details) "
                       "SELECT 'note','project','1',hex(randomblob(500000)) FROM n");
}

// Waits until a part of the copy is in FOLDER; false after a while.
bool part_appears(const fs::path& folder) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms))
    if (!parts_in(folder).empty()) return true;
  return false;
}

TEST(SavedFiles, ACopyStoppedHalfWayLeavesNothingWhereTheUserChose) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    const fs::path root = platform::fresh_test_dir("saved-stopped-copy");
    testing::prepare_database(root);
    const fs::path chosen = root / "usb";
    fs::create_directories(chosen);
    {
      HeadlessSession program(root);
      start_office(program);
    }
    make_large(testing::headless_db_path(root));
    {
      HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", kSignIn), "ok");
      program.send("backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" +
                                         json_quoted((chosen / "orvel.db").string()) + "}");
      ASSERT_TRUE(part_appears(chosen)) << "the copy never began";
      program.signal(sig);
      if (sig == SIGTERM) {
        EXPECT_EQ(program.wait_exit(), 0);
        EXPECT_TRUE(parts_in(chosen).empty()) << parts_in(chosen).front();
      }
    }
    EXPECT_FALSE(fs::exists(chosen / "orvel.db"));
    // The next start removes what a kill left, and its note.
    {
      HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", kSignIn), "ok");
    }
    EXPECT_TRUE(parts_in(chosen).empty());
    EXPECT_TRUE(parts_in(data_dir(root)).empty());
    fs::remove_all(root);
  }
}

// The program as process 1 of a process-id namespace of its own, as a
// container runs it; killed with the command it runs under.
const std::vector<std::string> kOwnPidNamespace = {"unshare", "--pid", "--fork", "--mount-proc",
                                                   "--kill-child"};

// Whether a test may start a program in a namespace of its own here.
bool own_pid_namespaces() {
  return std::system("unshare --pid --fork --mount-proc --kill-child true >/dev/null 2>&1") == 0;
}

// Waits until no program holds the data folder under ROOT: one killed with
// the command it ran under ends a moment after it. False after a while.
bool data_folder_free(const fs::path& root) {
  const fs::path lock = data_dir(root) / "orvel.lock";
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
  }
  return false;
}

// The error text of the reply to the one command sent without waiting, or
// "ok".
std::string awaited_reply(HeadlessSession& program) {
  while (auto line = program.next_line()) {
    if (!line->find("id")) continue;  // an event
    const json::Value* err = line->find("err");
    return err && err->is_string() ? err->as_string() : "ok";
  }
  return "no reply";
}

// Two copies of the program in containers of their own, both process 1,
// saving into one folder: the parts of one are never the other's, so that
// neither a save of the one nor its start after a kill removes what the
// other is writing.
TEST(SavedFiles, TwoProgramsWithOneProcessIdSaveIntoOneFolderWithoutMeetingEachOther) {
  if (!own_pid_namespaces()) GTEST_SKIP() << "no process-id namespace can be made here (root only)";
  const fs::path one = platform::fresh_test_dir("saved-pid-one");
  const fs::path two = platform::fresh_test_dir("saved-pid-two");
  const fs::path shared = one / "shared";
  fs::create_directories(shared);
  testing::prepare_database(one);
  {
    HeadlessSession program(one);
    start_office(program);
  }
  make_large(testing::headless_db_path(one));
  fs::copy(one / "data", two / "data", fs::copy_options::recursive);
  const std::string backup = R"({"stamp":"2026-01-01_10-00-00","path":)";

  // The second is killed while it copies into the shared folder: its part
  // stays there, noted in its data folder.
  {
    HeadlessSession second(two, kOwnPidNamespace);
    ASSERT_EQ(second.error_of("login", kSignIn), "ok");
    second.send("backup_to_file", backup + json_quoted((shared / "two.db").string()) + "}");
    ASSERT_TRUE(part_appears(shared)) << "the copy never began";
    second.kill_now();
  }
  ASSERT_TRUE(data_folder_free(two));
  const std::vector<std::string> left = parts_in(shared);
  ASSERT_FALSE(left.empty());

  // The first copies into the folder; meanwhile the second starts again
  // (its start removes the part its note names) and saves there.
  HeadlessSession first(one, kOwnPidNamespace);
  ASSERT_EQ(first.error_of("login", kSignIn), "ok");
  first.send("backup_to_file", backup + json_quoted((shared / "one.db").string()) + "}");
  bool begun = false;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !begun && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms))
    begun = parts_in(shared).size() > left.size();
  ASSERT_TRUE(begun) << "the copy never began";
  {
    HeadlessSession second(two, kOwnPidNamespace);
    ASSERT_EQ(second.error_of("login", kSignIn), "ok");
    const std::string save =
        R"({"projectId":1,"path":)" + json_quoted((shared / "two.cvproj").string()) + "}";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(second.error_of("save_project_file", save), "ok");
  }
  EXPECT_EQ(awaited_reply(first), "ok");
  EXPECT_EQ(testing::sqlite3_value(shared / "one.db", "SELECT count(*) FROM projects"), "1");
  EXPECT_GT(fs::file_size(shared / "two.cvproj"), 0u);
  EXPECT_FALSE(fs::exists(shared / "two.db"));
  EXPECT_TRUE(parts_in(shared).empty()) << parts_in(shared).front();
  fs::remove_all(one);
  fs::remove_all(two);
}

TEST(SavedFiles, ACopyWhereNoAdministratorCanSignInIsNotRestored) {
  const fs::path root = platform::fresh_test_dir("saved-admin-restore");
  testing::prepare_database(root);
  const fs::path db = testing::headless_db_path(root);
  const fs::path copies = root / "copies";
  fs::create_directories(copies);
  const std::string no_admin =
      "لا يمكن استرجاع هذه النسخة: ليس فيها مدير فعّال يتحقق البرنامج من كلمة سره، فلن "
      "يستطيع أحد بعد استرجاعها إدارة المستخدمين ولا استرجاع نسخة أخرى";
  HeadlessSession program(root);
  start_office(program);
  ASSERT_EQ(program.error_of("add_user", R"({"username":"viewer","displayName":"مشاهد",)"
                                         R"("password":"viewer-pass","role":"viewer"})"),
            "ok");
  const fs::path good = copies / "good.db";
  ASSERT_EQ(program.error_of("backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" +
                                                   json_quoted(good.string()) + "}"),
            "ok");
  // The admin's hash as another program or a tampered copy would leave it
  // (as an SQL value: a text in hexadecimal, as the shell that runs sqlite3
  // would expand each "$..."); the viewer's stays one the program checks.
  auto text = [](std::string_view hash) { return "CAST(X'" + hex_lower(hash) + "' AS TEXT)"; };
  const std::pair<const char*, std::string> hashes[] = {
      {"bcrypt", text("$2b$12$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ012")},
      {"plain", text("secret-pass")},
      {"empty", text("")},
      {"beyond the cost ceiling", text("$argon2id$v=19$m=8,t=400000000,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                       "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g")},
      // The program's own head, with a salt or digest that does not decode.
      {"digest ending in !!!", text("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                    "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g!!!")},
      {"a space in the digest", text("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                     "aGFzaGhhc2hoYXNoaGFz aGhhc2hoYXNoaGFzaGhhc2g")},
      {"salt ***", text("$argon2id$v=19$m=19456,t=2,p=1$***$"
                        "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g")},
      {"empty digest", text("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$")},
      {"one-character digest", text("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$a")},
      // The admin's own hash with a leading zero in one of its numbers,
      // which the hashing library refuses to read.
      {"memory 019456", "replace(pass_hash,'m=19456','m=019456')"},
      {"passes 02", "replace(pass_hash,'t=2','t=02')"},
      {"lanes 01", "replace(pass_hash,'p=1','p=01')"},
      {"version 019", "replace(pass_hash,'v=19','v=019')"},
  };
  const fs::path backups = root / "Documents" / "Orvel" / "Backups";
  fs::create_directories(backups);
  const std::string before = sqlite3_dump(db);
  for (const auto& [what, hash] : hashes) {
    SCOPED_TRACE(what);
    const fs::path crafted = copies / (std::string(what) + ".db");
    fs::copy_file(good, crafted);
    testing::sqlite3_run(crafted, "UPDATE users SET pass_hash=" + hash + " WHERE role='admin'");
    EXPECT_EQ(program.error_of("restore_backup_file", R"({"stamp":"2026-01-02_10-00-00","path":)" +
                                                          json_quoted(crafted.string()) + "}"),
              no_admin);
    // The same copy among the program's own backups.
    fs::copy_file(crafted, backups / "crafted.db", fs::copy_options::overwrite_existing);
    EXPECT_EQ(program.error_of("restore_backup",
                               R"({"stamp":"2026-01-02_10-00-00","file":"crafted.db"})"),
              no_admin);
  }
  fs::remove(backups / "crafted.db");
  EXPECT_TRUE(before == sqlite3_dump(db)) << "the live data changed";
  // Still signed in, the admin can restore a good copy.
  EXPECT_EQ(program.error_of("restore_backup_file", R"({"stamp":"2026-01-02_10-00-00","path":)" +
                                                        json_quoted(good.string()) + "}"),
            "ok");
  EXPECT_EQ(program.error_of("login", kSignIn), "ok");
}

TEST(SavedFiles, NulAndControlCharactersNeverEnterANameOrACode) {
  const fs::path root = platform::fresh_test_dir("saved-control-chars");
  testing::prepare_database(root);
  const fs::path db = testing::headless_db_path(root);
  HeadlessSession program(root);
  start_office(program);
  ASSERT_EQ(
      program.error_of("save_project_file", R"({"projectId":1,"path":)" +
                                                json_quoted((root / "v1.cvproj").string()) + "}"),
      "ok");

  // A report picture whose name holds NUL writes nothing, and leaves the
  // file its name begins with as it was.
  const fs::path pictures = root / "Documents" / "Orvel" / "تقارير المالك";
  fs::create_directories(pictures);
  std::ofstream(pictures / "weekly") << "kept";
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAW9JTOQAAAABJRU5E"
      "rkJggg==";
  const std::string picture_error = program.error_of(
      "save_report_image",
      R"({"name":)" + json_quoted(std::string("weekly\0.png", 11)) + R"(,"data":")" + png + "\"}");
  EXPECT_TRUE(picture_error.starts_with("تعذّر الحفظ: " + std::string(kBadPathText)))
      << picture_error;
  EXPECT_EQ(testing::file_bytes(pictures / "weekly"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 1);

  const std::string before = sqlite3_dump(db);
  const std::string code(kControlInCode), name(kControlInName);
  const std::string file = json_quoted((root / "v1.cvproj").string());
  for (const std::string& bad : {std::string("A\0B", 3), std::string("A\tB"), std::string("A\nB"),
                                 std::string("A\x1b[31mB"), std::string("A\u0085B")}) {
    SCOPED_TRACE(json_quoted(bad));
    const std::string q = json_quoted(bad);
    const struct {
      const char* cmd;
      std::string args;
      const std::string& refusal;
    } cases[] = {
        {"create_project",
         R"({"input":{"code":)" + q +
             R"(,"name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,)"
             R"("footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,)"
             R"("area":null,"suburb":null,"block":null,"plot_no":null}}})",
         code},
        {"create_project",
         R"({"input":{"code":"V-9","name":)" + q +
             R"(,"client":null,"model_idx":13,"start":46000,"target":null,)"
             R"("footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,)"
             R"("area":null,"suburb":null,"block":null,"plot_no":null}}})",
         name},
        {"create_scratch_project",
         R"({"input":{"code":)" + q +
             R"(,"name":"فيلا","client":null,"start":46000,)"
             R"("target":null}})",
         code},
        {"duplicate_project", R"({"projectId":1,"code":)" + q + R"(,"name":"نسخة"})", code},
        {"duplicate_project", R"({"projectId":1,"code":"V-2","name":)" + q + "}", name},
        {"create_scenario", R"({"projectId":1,"name":)" + q + "}", name},
        {"import_project_file", R"({"path":)" + file + R"(,"code":)" + q + R"(,"name":"م"})", code},
        {"import_project_file", R"({"path":)" + file + R"(,"code":"V-3","name":)" + q + "}", name},
        {"set_project_info",
         R"({"projectId":1,"name":)" + q +
             R"(,"client":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,)"
             R"("plot_no":null}})",
         name},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cmd);
      EXPECT_EQ(program.error_of(c.cmd, c.args), c.refusal);
    }
  }
  EXPECT_TRUE(before == sqlite3_dump(db)) << "a refused name changed the data";
}

}  // namespace
}  // namespace orvel
