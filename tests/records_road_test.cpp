// The site office's records through the headless program: settings and the
// logo, QA inspections with photos and the gate switch, owner reports,
// finance, manual and automatic backups with pruning, refused and good
// restores. Every copy is then opened read-only by Debian's python3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/days.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/test_dir.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Replies = std::map<std::string, json::Value>;

// Each call is a new process, so what one run hands to the next lies in files under ROOT. The
// request and reply files are overwritten by a later call. Replies are keyed by id, so ids must
// differ within one run: of two replies with the same id the later one stays.
Replies run_program(const fs::path& root, const std::vector<std::string>& requests) {
  const fs::path in = root / "requests.jsonl";
  const fs::path out = root / "replies.jsonl";
  {
    // The block ends the stream's life, so the requests are written out before the shell opens the
    // file for reading.
    std::ofstream f(in);
    for (const std::string& r : requests) f << r << '\n';
  }
  // HOME and the XDG folders all point below ROOT, which keeps the run away from the real user's
  // data and puts the database and the backups where the test looks for them. The paths stand
  // unquoted in a shell line, so ROOT must hold no spaces or shell characters.
  const std::string cmd =
      "env HOME=" + root.string() + " XDG_DATA_HOME=" + (root / "data").string() +
      " XDG_RUNTIME_DIR=" + (root / "run").string() + " " + ORVEL_BINARY + " --headless < " +
      in.string() + " > " + out.string() + " 2>" + (root / "stderr.txt").string();
  // EXPECT and not ASSERT: gtest's ASSERT macros need a function returning void. After a bad exit
  // the replies written so far are still read.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Replies replies;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    // A line that is not JSON or has no id is passed over here; the missing reply then shows up
    // when ok_of or err_of asks for its id.
    auto v = json::parse(line);
    if (v && v->find("id")) replies[v->find("id")->as_string()] = *v;
  }
  return replies;
}

// The "ok" part of the reply to ID, or null after recording a test failure. The pointer leads into
// REPLIES, which must outlive it. An answer of JSON null is still a good reply: it gives a pointer
// to a null value, as auto_again below relies on.
const json::Value* ok_of(const Replies& replies, const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) {
    ADD_FAILURE() << "no reply to " << id;
    return nullptr;
  }
  const json::Value* ok = it->second.find("ok");
  const json::Value* err = it->second.find("err");
  EXPECT_TRUE(ok) << id << ": " << (err && err->is_string() ? err->as_string() : "?");
  return ok;
}

// The counterpart of ok_of for refusals. It records no failure itself but returns "no reply" or
// "no error", so the caller's EXPECT_EQ prints which of the two happened in place of the expected
// message.
std::string err_of(const Replies& replies, const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) return "no reply";
  const json::Value* err = it->second.find("err");
  return err && err->is_string() ? err->as_string() : "no error";
}

// One request line. ARGS is spliced in as ready JSON and nothing is escaped, so req("gate",
// "qa_gate_get") gives {"id":"gate","cmd":"qa_gate_get","args":{}}.
std::string req(const std::string& id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

// The template of the store tests, activity A renamed into the concrete trade.
void prepare_database(const fs::path& data) {
  // DATA must be the folder run_program passes as XDG_DATA_HOME, or the program would not open the
  // database prepared here.
  fs::create_directories(data / "com.corvantis.planner");
  auto db = open_database((data / "com.corvantis.planner/corvantis.db").string());
  // A failed ASSERT in this function leaves only this function; the test that called it goes on
  // and fails later, at the first reply that needs the catalogue or the template.
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(testing_support::insert_catalogue(*db));
  Template t = testing_support::small_template();
  t.activities[1].name = "صب خرسانة الأساسات";
  ASSERT_TRUE(insert_template(*db, "القالب", t));
  ASSERT_TRUE(sql::execute(*db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
}

// Runs SCRIPT and returns what it printed, standard output and errors together, so a Python
// traceback ends up in the returned text and breaks a comparison with it.
std::string python(const std::string& script, const fs::path& root) {
  const fs::path file = root / "check.py";
  // The unnamed stream closes at the end of this statement, so the script is complete before
  // python3 reads it.
  std::ofstream(file) << script;
  const fs::path out = root / "python.txt";
  const std::string cmd = "/usr/bin/python3 " + file.string() + " > " + out.string() + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Two runs of the program on one database, with checks of the backup folder between and after
// them. The first run makes records and copies, the second restores from a copy of the first, so
// the parts can't be reordered or run alone.
TEST(RecordsRoad, SettingsQaReportsFinanceBackupsAndRestore) {
  const fs::path root = platform::fresh_test_dir("records");
  fs::create_directories(root / "run");
  prepare_database(root / "data");
  const fs::path backups = root / "Documents" / "Orvel" / "Backups";
  // Taken once, so the day sent to auto_backup and the file name expected from it agree.
  const std::string today = format_day(today_local_day());
  auto day = [](int back) { return format_day(today_local_day() - back); };
  // Earlier automatic copies of both name forms, a side file, a manual copy
  // and a file of the user's: pruning may delete only the oldest copies.
  fs::create_directories(backups);
  for (const std::string& name :
       {"Orvel_auto_" + day(5) + ".db", "Corvantis_auto_" + day(4) + ".db",
        "Orvel_auto_" + day(3) + ".db", "Orvel_auto_" + day(6) + ".db-wal",
        std::string("Orvel_2020-01-01.db"), std::string("notes.txt")}) {
    // The content is a placeholder, not a database: whether such a file is pruned can depend on
    // its name but not on a readable schema.
    std::ofstream(backups / name) << "x";
  }
  // Real signatures followed by filler bytes. The program accepts them as images below, so these
  // samples need no picture data that could be decoded.
  const std::string png =
      base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p'));
  const std::string jpeg =
      base64_encode(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j'));
  // Opens a JSON object and leaves it open; whatever is appended must add the next member and the
  // closing brace.
  const std::string p = R"({"projectId":1,)";
  // Nine photos, one more than the eight a report may have.
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"src":"x","caption":"c"})";
  nine += "]";
  // PHOTOS is spliced in as raw JSON: "null", "[]" or a whole array. FROM and TO are day numbers,
  // not date texts.
  auto report = [&](const std::string& kind, int from, int to, const std::string& photos) {
    return p + R"("input":{"kind":")" + kind + R"(","period_from":)" + std::to_string(from) +
           R"(,"period_to":)" + std::to_string(to) +
           R"(,"data_date":46030,"header":{"to":"المالك"},"kpi":{},"snapshot":{"rows":[]},"photos":)" +
           photos + "}}";
  };
  // A seq of 0 stands for an inspection that has no number yet, and the inspector is left null;
  // the replies show what the program fills in for both.
  auto inspection = [&](const std::string& status, const std::string& result,
                        const std::string& photo) {
    return p + R"("inspection":{"seq":0,"act_id":"A","kind":"concrete","status":")" + status +
           R"(","items":[{"text":"بند","result":")" + result + R"(","note":null}],"photos":[)" +
           photo + R"(],"notes":null,"inspector":null,"consultant":null}})";
  };
  const std::string live = (root / "data/com.corvantis.planner/corvantis.db").string();
  // The space in the name is deliberate and harmless to the shell, since this path travels inside
  // a JSON request and not on the command line.
  const std::string chosen = (root / "chosen copy.db").string();
  auto to_file = [](const std::string& path) {
    return R"({"stamp":"2025-03-01_0930","path":)" + json::write(json::Value(path)) + "}";
  };
  // The order matters. The account comes first, then the project that every "projectId":1 means,
  // and backup_keep is set before the automatic copy that prunes by it. Refused requests stand
  // before good ones of the same kind, so a refusal that left something behind would shift the
  // numbers expected below.
  auto replies = run_program(
      root,
      {
          req("admin", "create_admin",
              R"({"username":"admin","displayName":"المدير","password":"secret-pass"})"),
          req("create", "create_project",
              R"({"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})"),
          req("settings", "save_app_settings",
              R"({"settings":{"company_name":" شركة ","p6_version":"24.12","xer_encoding":"utf8","auto_backup":true,"backup_keep":2}})"),
          req("gif", "set_company_logo", R"({"dataUrl":"data:image/gif;base64,)" + png + R"("})"),
          req("logo", "set_company_logo", R"({"dataUrl":"data:image/png;base64,)" + png + R"("})"),
          req("logo_get", "get_company_logo"),
          req("gate_on", "qa_gate_set", R"({"on":true})"),
          req("gate", "qa_gate_get"),
          req("kinds", "qa_kinds"),
          req("photo_png", "qa_photo_add", p + R"("data":"data:image/png;base64,)" + png + R"("})"),
          req("photo", "qa_photo_add", p + R"("data":"data:image/jpeg;base64,)" + jpeg + R"("})"),
          req("photo_up", "qa_photo", p + R"("name":"../x"})"),
          req("failed", "qa_save", inspection("failed", "fail", "")),
          req("passed", "qa_save", inspection("passed", "ok", "")),
          req("qa_list", "qa_list", R"({"projectId":1})"),
          req("r_nine", "add_report", report("", 46000, 46030, nine)),
          req("r_upper", "add_report", report("Monthly", 46000, 46030, "null")),
          req("r_reverse", "add_report", report("", 46030, 46000, "null")),
          req("r1", "add_report", report("", 46000, 46030, "null")),
          req("r2", "add_report", report(" monthly ", 46031, 46060, "[]")),
          req("r_list", "list_reports", p + R"("kind":""})"),
          req("r_next", "next_report_code", p + R"("kind":"weekly"})"),
          req("fin_bad", "finance_save",
              p + R"("finance":{"parties":[{"seq":5,"dir":"in","name":"مالك","amount":1000}],"payments":[{"seq":1,"party_seq":5,"name":"أولى","pct":100.001,"trigger_act":null,"paid_date":null,"paid_amount":null,"note":null}]}})"),
          req("fin", "finance_save",
              p + R"("finance":{"parties":[{"seq":5,"dir":"in","name":"مالك","amount":1000},{"seq":9,"dir":"out","name":"مقاول","amount":500}],"payments":[{"seq":1,"party_seq":9,"name":"أولى","pct":50,"trigger_act":"A","paid_date":null,"paid_amount":null,"note":" "}]}})"),
          req("fin_get", "finance_get", R"({"projectId":1})"),
          req("b1", "create_backup", R"({"stamp":"2025-03-01_0930"})"),
          req("b2", "create_backup", R"({"stamp":"2025-03-01_0930"})"),
          req("auto_far", "auto_backup", R"({"day":"9999-01-01"})"),
          req("auto", "auto_backup", R"({"day":")" + today + R"("})"),
          req("auto_again", "auto_backup", R"({"day":")" + today + R"("})"),
          req("list", "list_backups"),
          // A copy saved where the user chose: never over the open database's
          // own files, and over an older copy by a whole replacement.
          req("to_live", "backup_to_file", to_file(live)),
          req("to_wal", "backup_to_file", to_file(live + "-wal")),
          req("to_figures", "backup_to_file", to_file(live + ".figures")),
          req("to_file", "backup_to_file", to_file(chosen)),
          req("to_file_again", "backup_to_file", to_file(chosen)),
      });
  // Leaves the test at once when the program has no such command. A missing reply does not match
  // this prefix, so a program that broke down is reported as a failure and not skipped.
  if (err_of(replies, "settings").starts_with("Command save_app_settings not found")) {
    GTEST_SKIP() << "this build has no records commands";
  }
  ASSERT_TRUE(ok_of(replies, "create"));
  // Sent with a space on both sides and stored without them.
  EXPECT_EQ(ok_of(replies, "settings")->find("company_name")->as_string(), "شركة");
  // The gif request carries the same PNG bytes as the accepted logo, so the type declared in the
  // data URL is enough to have it refused.
  EXPECT_EQ(err_of(replies, "gif"), "يجب أن يكون الشعار صورة PNG أو JPG أو WEBP");
  ASSERT_TRUE(ok_of(replies, "logo"));
  EXPECT_TRUE(ok_of(replies, "logo_get")->as_string().starts_with("data:image/png;base64,"));
  EXPECT_TRUE(ok_of(replies, "gate")->as_bool());
  EXPECT_EQ(ok_of(replies, "kinds")->find("kinds")->as_array().size(), 10u);
  EXPECT_EQ(err_of(replies, "photo_png"), "الصورة لازم تبقى JPEG");
  const std::string photo = ok_of(replies, "photo")->as_string();
  // 23 characters: 3 for "qa_", 16 between, 4 for ".jpg".
  EXPECT_TRUE(photo.starts_with("qa_") && photo.ends_with(".jpg") && photo.size() == 23) << photo;
  EXPECT_EQ(err_of(replies, "photo_up"), "اسم صورة غلط");
  EXPECT_EQ(ok_of(replies, "failed")->find("seq")->to_double(), 1.0);
  // Sent as null, the inspector becomes the display name of the signed-in account, the one
  // create_admin made at the start of this run.
  EXPECT_EQ(ok_of(replies, "passed")->find("inspector")->as_string(), "المدير");
  EXPECT_EQ(ok_of(replies, "qa_list")->as_array().size(), 2u);
  EXPECT_EQ(err_of(replies, "r_nine"), fill("أقصى عدد للصور {}", {"8"}));
  EXPECT_EQ(err_of(replies, "r_upper"), "نوع تقرير غير صالح");
  EXPECT_EQ(err_of(replies, "r_reverse"), "بداية فترة التقرير بعد نهايتها");
  // An empty kind counts as monthly, and " monthly " is trimmed to the same, so r1 and r2 share
  // one series: MPR-01, MPR-02. "Monthly" with a capital was refused, and none of the three
  // refused reports used up a number.
  EXPECT_EQ(ok_of(replies, "r1")->find("code")->as_string(), "MPR-01");
  EXPECT_EQ(ok_of(replies, "r2")->find("code")->as_string(), "MPR-02");
  EXPECT_EQ(ok_of(replies, "r_list")->as_array().size(), 2u);
  // Weekly reports have a series of their own, so the two monthly ones don't move it past 01.
  EXPECT_EQ(ok_of(replies, "r_next")->find("code")->as_string(), "RPT-01");
  EXPECT_EQ(err_of(replies, "fin_bad"), fill("نسبة «{}» لازم تبقى من 0 لـ 100", {"أولى"}));
  const json::Value* fin = ok_of(replies, "fin");
  ASSERT_TRUE(fin);
  // Parties are renumbered by position: 5 and 9 become 1 and 2. The payment pointed at party 9 and
  // must follow it to 2, or it would belong to no party. Its note of one space comes back as null.
  EXPECT_EQ(fin->find("parties")->as_array()[1].find("seq")->to_double(), 2.0);
  EXPECT_EQ(fin->find("payments")->as_array()[0].find("party_seq")->to_double(), 2.0);
  EXPECT_TRUE(fin->find("payments")->as_array()[0].find("note")->is_null());
  // Both requests had the same stamp; the second copy gets "_2" and does not overwrite the first.
  EXPECT_TRUE(
      ok_of(replies, "b1")->find("path")->as_string().ends_with("Orvel_2025-03-01_0930.db"));
  EXPECT_TRUE(
      ok_of(replies, "b2")->find("path")->as_string().ends_with("Orvel_2025-03-01_0930_2.db"));
  EXPECT_EQ(ok_of(replies, "b1")->find("lines")->to_double(), 1.0);
  EXPECT_EQ(err_of(replies, "auto_far"), "وقت غير صحيح");
  EXPECT_EQ(err_of(replies, "to_live"), "تعذّر استبدال الملف: هذا ملف قاعدة البيانات المفتوحة");
  EXPECT_EQ(err_of(replies, "to_wal"), "تعذّر استبدال الملف: هذا ملف قاعدة البيانات المفتوحة");
  // No figures file stands there yet: nothing would be replaced.
  EXPECT_EQ(err_of(replies, "to_figures"), "تعذّر إنشاء النسخة: هذا ملف قاعدة البيانات المفتوحة");
  ASSERT_TRUE(ok_of(replies, "to_file"));
  // Unlike create_backup, a second save to the same chosen path keeps the name and adds no suffix.
  EXPECT_EQ(ok_of(replies, "to_file_again")->find("path")->as_string(), chosen);
  EXPECT_TRUE(fs::is_regular_file(chosen));
  EXPECT_TRUE(ok_of(replies, "auto")->as_string().ends_with("Orvel_auto_" + today + ".db"));
  // A day that has its automatic copy gets no second one; the answer is null in place of a path.
  EXPECT_TRUE(ok_of(replies, "auto_again")->is_null());
  // Pruned to two automatic copies; everything else stays.
  EXPECT_FALSE(fs::exists(backups / ("Orvel_auto_" + day(5) + ".db")));
  // With backup_keep at 2, the automatic copies are those of today and of 3, 4 and 5 days ago;
  // today's and the one of 3 days ago stay. The older name form counts in the same row. The "-wal"
  // file of 6 days ago is older than all of them but is no copy, so it stays too.
  EXPECT_FALSE(fs::exists(backups / ("Corvantis_auto_" + day(4) + ".db")));
  EXPECT_TRUE(fs::exists(backups / ("Orvel_auto_" + day(3) + ".db")));
  EXPECT_TRUE(fs::exists(backups / ("Orvel_auto_" + day(6) + ".db-wal")));
  EXPECT_TRUE(fs::exists(backups / "Orvel_2020-01-01.db"));
  EXPECT_TRUE(fs::exists(backups / "notes.txt"));
  // The placeholders must go before the final checks, which allow no "-wal" name in the folder,
  // count the ".db" files and open each of them with SQLite.
  fs::remove(backups / ("Orvel_auto_" + day(6) + ".db-wal"));
  fs::remove(backups / ("Orvel_auto_" + day(3) + ".db"));  // a placeholder, not a database
  fs::remove(backups / "Orvel_2020-01-01.db");

  // Refused restores: crafted files beside the good copies.
  std::ofstream(backups / "text.db") << "just text\n";
  // newer.db is a good copy with nothing changed but its schema number, one above the program's.
  // crafted.db has a schema number and two tables with familiar names but little else, so it has
  // to be refused for its structure.
  python(R"(
import sqlite3, shutil
b = ')" + backups.string() +
             R"('
shutil.copy(b + '/Orvel_2025-03-01_0930.db', b + '/newer.db')
c = sqlite3.connect(b + '/newer.db'); c.execute('PRAGMA user_version=)" +
             std::to_string(kSchemaVersion + 1) + R"('); c.commit(); c.close()
c = sqlite3.connect(b + '/crafted.db')
c.executescript('CREATE TABLE projects(id INTEGER, deleted_at TEXT); CREATE TABLE users(id INTEGER); PRAGMA user_version=15;')
c.close()
)",
         root);
  // A new process, so it signs in first. The good restore comes after the refused ones because it
  // replaces the database: list_projects between them shows that four refusals left the open one
  // as it was.
  auto restores = run_program(
      root, {
                req("in", "login", R"({"username":"admin","password":"secret-pass"})"),
                req("bad_name", "restore_backup", R"({"file":"../x.db","stamp":"1"})"),
                req("text", "restore_backup", R"({"file":"text.db","stamp":"1"})"),
                req("newer", "restore_backup", R"({"file":"newer.db","stamp":"1"})"),
                req("crafted", "restore_backup", R"({"file":"crafted.db","stamp":"1"})"),
                req("still", "list_projects"),
                req("good", "restore_backup",
                    R"({"file":"Orvel_2025-03-01_0930.db","stamp":"2025-03-02_1000"})"),
                req("who", "session_user"),
            });
  EXPECT_EQ(err_of(restores, "bad_name"), "اسم ملف غير صحيح");
  EXPECT_EQ(err_of(restores, "text"), "هذا الملف ليس نسخة احتياطية من أورفل");
  EXPECT_EQ(err_of(restores, "newer"),
            fill("النسخة من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً",
                 {std::to_string(kSchemaVersion + 1)}));
  EXPECT_EQ(err_of(restores, "crafted"), "هذا الملف ليس نسخة احتياطية من أورفل");
  EXPECT_EQ(ok_of(restores, "still")->as_array().size(), 1u);
  const json::Value* good = ok_of(restores, "good");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->find("projects")->to_double(), 1.0);
  EXPECT_EQ(good->find("users")->to_double(), 1.0);
  // The safety copy is named after the stamp of the restore request and lies in the same folder,
  // so it is counted among the copies below.
  EXPECT_TRUE(
      good->find("safety_copy")->as_string().ends_with("Orvel_before-restore_2025-03-02_1000.db"));
  // A restore ends the session, even though the restored database holds the same account.
  EXPECT_TRUE(ok_of(restores, "who")->is_null());

  fs::remove(backups / "text.db");
  fs::remove(backups / "newer.db");
  fs::remove(backups / "crafted.db");
  struct stat st {};
  ASSERT_EQ(::stat(backups.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The test made this folder with
  // default permissions, so owner-only access here is the program's doing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int copies = 0;
  for (const auto& e : fs::directory_iterator(backups)) {
    const std::string name = e.path().filename().string();
    // A copy must be complete in its one file, with nothing left in a side file that could be lost
    // when the copy is moved.
    EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm")) << name;
    if (!name.ends_with(".db")) continue;
    ++copies;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(copies, 4);  // two manual, today's automatic, the safety copy
  // Opened read-only, so the check can't repair or upgrade what it looks at. The side files are
  // listed last, after the copies were opened and closed: a copy still in WAL mode could leave
  // some behind.
  const std::string checked = python(R"(
import os, sqlite3
b = ')" + backups.string() + R"('
for n in sorted(os.listdir(b)):
    if not n.endswith('.db'): continue
    c = sqlite3.connect('file:' + os.path.join(b, n) + '?mode=ro', uri=True)
    print(n, c.execute('PRAGMA integrity_check').fetchone()[0], c.execute('PRAGMA user_version').fetchone()[0])
    c.close()
print(sorted(n for n in os.listdir(b) if n.endswith('-wal') or n.endswith('-shm')))
)",
                                     root);
  const std::string v = " ok " + std::to_string(kSchemaVersion) + "\n";
  // The order is Python's sort by character: "." comes before "_", so the first copy precedes its
  // "_2" twin, and digits come before the letters of "auto" and "before-restore".
  EXPECT_EQ(checked, "Orvel_2025-03-01_0930.db" + v + "Orvel_2025-03-01_0930_2.db" + v +
                         "Orvel_auto_" + today + ".db" + v +
                         "Orvel_before-restore_2025-03-02_1000.db" + v + "[]\n");
  // Reached only when no ASSERT ended the test earlier; after such a failure the folder stays and
  // can be looked into.
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
