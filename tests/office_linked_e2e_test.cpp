// A linked computer at work, through real sockets: two headless programs on
// the loopback network, the other computer linked to the main device and
// signed in there. Opening screens tells the office of no change, however
// the commands are named; an edit does. A file sent from the linked
// computer keeps the name the user gave it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "store/db.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::Instance;

std::string project_args(const std::string& code) {
  return R"({"input":{"code":")" + code + R"(","name":"فيلا )" + code +
         R"(","client":null,"model_idx":13,"start":46400,"target":null,"footing":null,)"
         R"("start_phase":null,"end_phase":null,)"
         R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})";
}

// The main device with its administrator, a viewer, an engineer, a project
// from the template and one built from scratch with a WBS node, serving;
// the other computer linked to it.
class LinkedOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("office-linked");
    const std::uint16_t port = testing_support::free_port_pair();
    ASSERT_NE(port, 0);
    main_.emplace(root_ / "main", port);
    client_.emplace(root_ / "client", port);
    testing_support::prepare_database(main_->app_dir());
    add_to_main_database(main_->app_dir() / "corvantis.db");
    main_->start();
    client_->start();
    ASSERT_TRUE(
        main_
            ->call("create_admin",
                   R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
            .find("ok"));
    main_->ok("login", R"({"username":"admin","password":"secret-pass"})");
    for (const char* role : {"viewer", "engineer"})
      main_->ok("add_user", std::string(R"({"username":")") + role + R"(","displayName":")" +
                                (std::string(role) == "viewer" ? "مشاهد" : "مهندس الموقع") +
                                R"(","password":"password-1","role":")" + role + "\"}");
    auto id = [](const json::Value& v) { return std::int64_t(v.to_double()); };
    project_ = id(*main_->ok("create_project", project_args("V-1")).find("project_id"));
    scratch_ = id(*main_
                       ->ok("create_scratch_project",
                            R"({"input":{"code":"S-1","name":"ملحق","client":null,"start":46400,)"
                            R"("target":null}})")
                       .find("project_id"));
    node_ = id(main_->ok("wbs_add", R"({"projectId":)" + std::to_string(scratch_) +
                                        R"(,"parent":null,"name":"الأساسات","code":null})"));
    main_->ok("net_server_enable", R"({"on":true})");
    const std::string code = main_->ok("net_pair_code").find("code")->as_string();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(client_
                    ->ok("net_client_set",
                         R"({"server":")" + addr + R"(","code":")" + code + R"(","name":null})")
                    .find("paired")
                    ->as_bool());
  }
  // Before the main device starts: more data of its own.
  virtual void add_to_main_database(const fs::path&) {}
  void TearDown() override {
    if (client_ && client_->running()) client_->stop();
    if (main_ && main_->running()) main_->stop();
    fs::remove_all(root_);
  }

  void sign_in(const std::string& username) {
    client_->ok("net_login", R"({"username":")" + username + R"(","password":"password-1"})");
  }
  // The main device's change revision: its count and who made the last change.
  std::pair<double, std::string> revision() {
    const json::Value rev = main_->ok("sync_rev");
    return {rev.find("rev")->to_double(), rev.find("by")->as_string()};
  }
  json::Value forwarded(const std::string& cmd, const std::string& args) {
    return client_->call("net_call", R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
  }

  fs::path root_;
  std::optional<Instance> main_, client_;
  std::int64_t project_ = 0, scratch_ = 0, node_ = 0;
};

// What the screens read as they open, among them the commands whose names
// begin like those of edits (calendar_…, scratch_…, wbs_…).
TEST_F(LinkedOffice, OpeningScreensTellsOfNoChangeAnEditDoes) {
  const std::string p = R"({"projectId":)" + std::to_string(project_) + "}";
  const std::string s = R"({"projectId":)" + std::to_string(scratch_) + "}";
  const std::vector<std::pair<std::string, std::string>> screens = {
      {"list_projects", "{}"},
      {"project_schedule", p},
      {"calendar_view", R"({"calendarId":null})"},
      {"list_calendars", "{}"},
      {"project_tracking", R"({"projectId":)" + std::to_string(project_) + R"(,"today":46450})"},
      {"list_baselines", p},
      {"undo_state", p},
      {"qa_list", p},
      {"finance_get", p},
      {"consultant_get", p},
      {"villa_model_get", p},
      {"upcoming_milestones", R"({"from":46400,"limit":20})"},
      {"scratch_view", s},
      {"wbs_delete_info",
       R"({"projectId":)" + std::to_string(scratch_) + R"(,"id":)" + std::to_string(node_) + "}"},
      {"sync_rev", "{}"},
  };
  const auto before = revision();
  for (const char* user : {"viewer", "engineer"}) {
    sign_in(user);
    for (int round = 0; round < 3; ++round)
      for (const auto& [cmd, args] : screens) {
        const json::Value reply = forwarded(cmd, args);
        EXPECT_TRUE(reply.find("ok")) << user << " " << cmd << ": " << json::write(reply);
      }
    EXPECT_EQ(revision(), before) << user << " only opened screens";
  }

  // A refused edit tells of nothing; the engineer's edit does, once.
  sign_in("viewer");
  const std::string edit =
      R"({"projectId":)" + std::to_string(project_) + R"(,"actId":"A","dur":9})";
  EXPECT_TRUE(forwarded("set_duration", edit).find("err"));
  EXPECT_EQ(revision(), before);
  sign_in("engineer");
  EXPECT_TRUE(forwarded("set_duration", edit).find("ok"));
  EXPECT_EQ(revision(), std::pair(before.first + 1, std::string("مهندس الموقع")));
  // A WBS node added on the scratch project is an edit too, whatever screen
  // sent it.
  EXPECT_TRUE(forwarded("wbs_add", R"({"projectId":)" + std::to_string(scratch_) +
                                       R"(,"parent":null,"name":"التشطيبات","code":null})")
                  .find("ok"));
  EXPECT_EQ(revision().first, before.first + 2);
}

// The consultant's programme sent from the linked computer: the reply, the
// record on the main device and what the linked computer reads back all name
// the file as the user named it, not as the transfer stored it.
TEST_F(LinkedOffice, FilesSentFromTheLinkedComputerKeepTheirNames) {
  const fs::path picked = root_ / "client/docs/cons_match.xer";
  fs::copy_file(fs::path(ORVEL_FIXTURES) / "exchange/consultant_programme.xer", picked);
  sign_in("engineer");
  const auto before = revision();
  const json::Value opened =
      client_->ok("net_file_call", R"({"cmd":"consultant_open","args":{"projectId":)" +
                                       std::to_string(project_) + R"(,"path":)" +
                                       json::write(json::Value(picked.string())) + "}}");
  EXPECT_EQ(opened.find("file")->as_string(), "cons_match.xer") << json::write(opened);
  EXPECT_EQ(main_->ok("consultant_get", R"({"projectId":)" + std::to_string(project_) + "}")
                .find("file")
                ->as_string(),
            "cons_match.xer");
  const json::Value read_back =
      forwarded("consultant_get", R"({"projectId":)" + std::to_string(project_) + "}");
  EXPECT_EQ(read_back.find("ok")->find("file")->as_string(), "cons_match.xer");
  EXPECT_EQ(revision(), std::pair(before.first + 1, std::string("مهندس الموقع")))
      << "the import is an edit";
}

// Turning the phone server off is a write like pairing a phone: the
// setting changes, and so does what the office's screens show.
TEST_F(LinkedOffice, TurningThePhoneServerOffTellsTheOffice) {
  sign_in("engineer");
  const auto before = revision();
  EXPECT_TRUE(forwarded("mobile_enable", R"({"on":false})").find("ok"));
  EXPECT_EQ(revision(), std::pair(before.first + 1, std::string("مهندس الموقع")));
  // On the main device its page tells of it after the command, as of any write.
  main_->ok("mobile_enable", R"({"on":false})");
  main_->ok("sync_touch", R"({"cmd":"mobile_enable"})");
  EXPECT_EQ(revision(), std::pair(before.first + 2, std::string("المدير")));
}

// A place the linked computer cannot save at (its own database, data or
// config folder, a folder not there, a name too long, a FIFO) is refused
// there before anything is sent: the main device records and changes
// nothing and keeps no transfer file. A save that goes through leaves no
// transfer file either.
TEST_F(LinkedOffice, APlaceRefusedOnTheLinkedComputerChangesNothingOnTheMainDevice) {
  client_->ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  const fs::path data = client_->app_dir();
  const fs::path config = root_ / "client/config/com.corvantis.planner";
  const fs::path docs = root_ / "client/docs";
  ASSERT_TRUE(fs::exists(config / "protect.key")) << "the link keeps its key there";
  ASSERT_EQ(::mkfifo((docs / "pipe").c_str(), 0600), 0);
  const fs::path places[] = {data / "corvantis.db",        data / "new.cvproj",
                             config / "protect.key",       docs / "missing" / "deeper" / "x",
                             docs / std::string(256, 'x'), docs / "pipe"};
  auto main_state = [&] {
    return testing_support::shell_output(
        "sqlite3 '" + (main_->app_dir() / "corvantis.db").string() +
        "' 'SELECT * FROM audit_log; SELECT * FROM projects; SELECT * FROM settings;'");
  };
  auto transfer_files = [&] {
    std::error_code ec;
    return fs::is_empty(main_->app_dir() / "net_tmp", ec) || ec ? 0 : 1;
  };
  const std::string before = main_state();
  const auto revision_before = revision();
  const std::string key =
      testing_support::shell_output("cat '" + (config / "protect.key").string() + "'");
  for (const char* cmd : {"save_project_file", "backup_to_file", "hasr_send"}) {
    for (const fs::path& place : places) {
      SCOPED_TRACE(std::string(cmd) + " " + place.string());
      const std::string error = client_->err(
          "net_file_call", std::string(R"({"cmd":")") + cmd + R"(","args":{"projectId":)" +
                               std::to_string(project_) +
                               R"(,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00",)"
                               R"("path":)" +
                               json::write(json::Value(place.string())) + "}}");
      EXPECT_TRUE(error.starts_with("تعذّر حفظ الملف: ")) << error;
    }
  }
  EXPECT_EQ(main_state(), before);
  EXPECT_EQ(revision(), revision_before);
  EXPECT_EQ(transfer_files(), 0);
  EXPECT_EQ(testing_support::shell_output("cat '" + (config / "protect.key").string() + "'"), key);
  EXPECT_FALSE(fs::exists(data / "new.cvproj"));
  EXPECT_FALSE(fs::exists(docs / "missing"));

  // Saved where it can be: the file arrives whole, and the main device
  // keeps no copy of it in its transfer folder.
  const fs::path saved = docs / "v1.cvproj";
  EXPECT_EQ(client_
                ->ok("net_file_call", R"({"cmd":"save_project_file","args":{"projectId":)" +
                                          std::to_string(project_) + R"(,"path":)" +
                                          json::write(json::Value(saved.string())) + "}}")
                .as_string(),
            saved.string());
  EXPECT_GT(fs::file_size(saved), 0u);
  EXPECT_EQ(transfer_files(), 0);
}

// The writers that save where the user picks, with the ending of their files.
const std::pair<const char*, const char*> kWriters[] = {{"save_project_file", ".cvproj"},
                                                        {"hasr_send", ".ohx"},
                                                        {"backup_to_file", ".db"},
                                                        {"villa_model_export", ".json"}};

std::string writer_args(std::int64_t project, const fs::path& path) {
  return R"({"projectId":)" + std::to_string(project) +
         R"(,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00","path":)" +
         json::write(json::Value(path.string())) + "}";
}

// Names in Arabic letters as long as the file system takes them, and the
// shortest that once did not fit: each writer saves them from the linked
// computer as it does on its own, and the main device keeps no transfer file.
TEST_F(LinkedOffice, LongArabicNamesAreSavedFromTheLinkedComputerByEveryWriter) {
  main_->ok("villa_model_save",
            R"({"projectId":)" + std::to_string(project_) + R"(,"name":"أ","model":)" +
                json::write(json::Value(
                    R"({"plot":{"w":20,"d":30},"floors":[{"rects":[[0,0,10,8]],"name":"أرضي"}],)"
                    R"("axesY":{"1":0},"axesX":{"B":5,"A":0},"levels":[0,3],)"
                    R"("columns":[["A","1"]]})")) +
                "}");
  client_->ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  const fs::path docs = root_ / "client/docs";
  for (const auto& [cmd, ext] : kWriters) {
    const std::size_t longest = (255 - std::string(ext).size()) / 2;
    for (const std::size_t letters : {std::size_t(112), longest}) {
      std::string name;
      for (std::size_t i = 0; i < letters; ++i) name += "م";
      const fs::path place = docs / (name + ext);
      SCOPED_TRACE(std::string(cmd) + " " + std::to_string(letters));
      const json::Value saved =
          client_->ok("net_file_call", std::string(R"({"cmd":")") + cmd + R"(","args":)" +
                                           writer_args(project_, place) + "}");
      const json::Value* path = saved.is_string() ? &saved : saved.find("path");
      if (!path || !path->is_string()) continue;  // the failure is told
      EXPECT_EQ(path->as_string(), place.string());
      EXPECT_GT(fs::file_size(place), 0u);
    }
  }
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(main_->app_dir() / "net_tmp", ec)) << ec.message();
}

// Exports of projects whose code is long (in Arabic letters or in ASCII)
// are written on the main device and, from the linked computer, arrive
// there too: each under a name a file takes, ending as the export does.
TEST_F(LinkedOffice, ExportsOfALongProjectCodeAreWrittenHereAndOnTheLinkedComputer) {
  auto letters = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "م";
    return out;
  };
  sign_in("engineer");
  for (const std::string& code : {letters(125), letters(200), std::string(255, 'V')}) {
    SCOPED_TRACE(std::to_string(code.size()) + " bytes of code");
    const json::Value made = main_->ok(
        "create_project",
        R"({"input":{"code":)" + json::write(json::Value(code)) +
            R"(,"name":"فيلا","client":null,"model_idx":13,"start":46400,"target":null,)"
            R"("footing":null,"start_phase":null,"end_phase":null,)"
            R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})");
    ASSERT_TRUE(made.find("project_id")) << json::write(made);
    const std::string project = std::to_string(std::int64_t(made.find("project_id")->to_double()));
    const std::pair<const char*, std::string> exports[] = {
        {"export_xer", R"({"projectId":)" + project + R"(,"encoding":"utf8","today":46450})"},
        {"export_msp", R"({"projectId":)" + project + "}"},
        {"export_excel", R"({"projectId":)" + project + "}"},
    };
    const std::map<std::string, std::string> endings = {{"export_xer", "_P6_25.12.xer"},
                                                        {"export_msp", "_MSProject.xml"},
                                                        {"export_excel", ".xlsx"}};
    for (const auto& [cmd, args] : exports) {
      SCOPED_TRACE(cmd);
      const std::string ending = endings.at(cmd);
      // The first letters of the code begin every name; the last ones may go.
      const std::string begins = code.substr(0, 100);
      const json::Value here = main_->call(cmd, args);
      const json::Value* written = here.find("ok") ? here.find("ok")->find("path") : nullptr;
      ASSERT_TRUE(written) << json::write(here);
      const fs::path local(written->as_string());
      EXPECT_GT(fs::file_size(local), 0u);
      EXPECT_LE(local.filename().string().size(), 255u);
      EXPECT_TRUE(local.filename().string().starts_with(begins));
      EXPECT_TRUE(local.filename().string().ends_with(ending)) << local.filename();

      const json::Value there = client_->call(
          "net_file_call", std::string(R"({"cmd":")") + cmd + R"(","args":)" + args + "}");
      const json::Value* fetched = there.find("ok") ? there.find("ok")->find("path") : nullptr;
      ASSERT_TRUE(fetched) << json::write(there);
      const fs::path copy(fetched->as_string());
      EXPECT_TRUE(copy.string().starts_with((root_ / "client").string())) << copy;
      EXPECT_GT(fs::file_size(copy), 0u);
      EXPECT_EQ(copy.filename(), local.filename());
    }
  }
}

// Signed in on the main device, the linked computer keeps no copy of its own
// data: its database holds no account of the main device's to record it by.
// It says so, and writes nothing.
TEST_F(LinkedOffice, ALinkedComputerSendsItsBackupsToTheMainDevice) {
  client_->ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  const std::string why =
      "الجهاز ده متصل بجهاز رئيسي وبيانات المكتب عليه — خد النسخة الاحتياطية من الجهاز الرئيسي";
  const fs::path chosen = root_ / "client/docs/own.db";
  EXPECT_EQ(client_->err("create_backup", R"({"stamp":"1"})"), why);
  EXPECT_EQ(client_->err("backup_to_file", R"({"stamp":"1","path":)" +
                                               json::write(json::Value(chosen.string())) + "}"),
            why);
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_FALSE(fs::exists(root_ / "client/Documents/Orvel/Backups/Orvel_1.db"));
  // Through the main device the office's copy is made, and arrives here.
  const fs::path office = root_ / "client/docs/office.db";
  EXPECT_EQ(client_
                ->ok("net_file_call",
                     R"({"cmd":"backup_to_file","args":)" + writer_args(project_, office) + "}")
                .find("path")
                ->as_string(),
            office.string());
  EXPECT_GT(fs::file_size(office), 0u);
}

// A main device whose data is larger than the 120 MiB a transfer carries.
class BigLinkedOffice : public LinkedOffice {
 protected:
  void add_to_main_database(const fs::path& db) override {
    // Written once, straight into the file (not through the write-ahead log).
    auto conn = Connection::open(db.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=DELETE"));
    ASSERT_TRUE(conn->exec("CREATE TABLE ballast(b BLOB)"));
    ASSERT_TRUE(conn->exec("INSERT INTO ballast VALUES (zeroblob(121 * 1048576))"));
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL"));
  }
};

// Its backup cannot travel to the linked computer: refused before the main
// device copies or records anything, with what to do instead.
TEST_F(BigLinkedOffice, ABackupTooLargeToTravelIsRefusedBeforeAnythingIsCopied) {
  client_->ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  auto backup_rows = [&] {
    return testing_support::shell_output(
        "sqlite3 '" + (main_->app_dir() / "corvantis.db").string() +
        "' \"SELECT count(*) FROM audit_log WHERE action='backup'\"");
  };
  const std::string rows_before = backup_rows();
  const fs::path office = root_ / "client/docs/office.db";
  EXPECT_EQ(client_->err("net_file_call", R"({"cmd":"backup_to_file","args":)" +
                                              writer_args(project_, office) + "}"),
            "البيانات أكبر من 120 ميجا، فالنسخة الاحتياطية مش هتنفع تتنقل على الشبكة — خد "
            "النسخة الاحتياطية من على الجهاز الرئيسي نفسه");
  EXPECT_FALSE(fs::exists(office));
  EXPECT_EQ(backup_rows(), rows_before);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(main_->app_dir() / "net_tmp", ec)) << ec.message();
  // Smaller files still travel both ways.
  const fs::path saved = root_ / "client/docs/v1.cvproj";
  EXPECT_EQ(client_
                ->ok("net_file_call",
                     R"({"cmd":"save_project_file","args":)" + writer_args(project_, saved) + "}")
                .as_string(),
            saved.string());
}

}  // namespace
}  // namespace orvel
