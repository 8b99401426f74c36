// The exchange formats through the headless program and real outside
// readers: a project renamed to awkward text is written as an Excel
// workbook (read by openpyxl), XER files in both encodings (read by a reader
// of the test's own), an MS Project document (checked by xmllint) and a
// project file (written again by Python's JSON writer); project files are
// saved, opened, previewed and imported, and every refusal leaves the data
// as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Ends in a slash because python() appends the script name directly.
const std::string kFixtures = std::string(ORVEL_FIXTURES) + "/exchange/";

// One root serves several runs. Each run is a new process that finds the projects of the one
// before, but it has to log in again, and it overwrites the request and reply files.
struct Program {
  fs::path root;

  // Builds the shell prefix that keeps home, data, settings and dialogs under root, away from the
  // user's own. LC_ALL and LC_CTYPE are emptied because either would override LANG, on which the
  // "auto" encoding check rests. The trailing space lets the program's path follow. Nothing is
  // quoted, so root must have no spaces.
  std::string env() const {
    return "env HOME=" + root.string() + " XDG_DATA_HOME=" + (root / "data").string() +
           " XDG_CONFIG_HOME=" + (root / "config").string() +
           " XDG_RUNTIME_DIR=" + (root / "run").string() +
           " LANG=C.UTF-8 LC_ALL= LC_CTYPE= ORVEL_DIALOG_SCRIPT=" +
           (root / "dialogs.txt").string() + " ";
  }

  // Runs `orvel --headless` on the request lines; answers the replies by id.
  std::map<std::string, json::Value> run(const std::vector<std::string>& requests) const {
    const fs::path in = root / "requests.jsonl";
    const fs::path out = root / "replies.jsonl";
    {
      // The inner block closes the stream, so the requests are fully on disk before the shell
      // opens the file as input.
      std::ofstream f(in);
      for (const std::string& r : requests) f << r << '\n';
    }
    const std::string cmd = env() + ORVEL_BINARY + " --headless < " + in.string() + " > " +
                            out.string() + " 2>" + (root / "stderr.txt").string();
    // Not fatal, so after a bad exit the replies already written are still read and can show how
    // far the run got.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::map<std::string, json::Value> replies;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
      auto v = json::parse(line);
      // Output that is not JSON or has no id answers no request and is passed over.
      if (!v || !v->find("id")) continue;
      replies[v->find("id")->as_string()] = std::move(*v);
    }
    return replies;
  }
};

// The answer points into the map, so it dies when replies is assigned from the next run. Copy out
// what is needed later, as the test does with renamed and xer_path. A null return has already
// recorded a failure, with the refusal's text when there is one.
const json::Value* ok_of(const std::map<std::string, json::Value>& replies, const std::string& id) {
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

// Each outcome gives some text, so a failed comparison prints whether the reply was absent, had
// succeeded, or was refused with other words.
std::string err_of(const std::map<std::string, json::Value>& replies, const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) return "no reply";
  const json::Value* err = it->second.find("err");
  return err && err->is_string() ? err->as_string() : "no error";
}

// Runs a command line; answers its standard output, or none when it failed.
std::optional<std::string> output_of(const std::string& cmd) {
  // The process id keeps tests running side by side from sharing this file. Errors go into it too,
  // so a failing command's message reaches the test log, but a script whose output is parsed must
  // then print nothing besides its JSON.
  const std::string file = "/tmp/orvel-e2e-out." + std::to_string(::getpid());
  const int rc = std::system((cmd + " > " + file + " 2>&1").c_str());
  std::ifstream f(file);
  std::stringstream s;
  s << f.rdbuf();
  // Removed before the exit code is looked at, so a failed command leaves no file either.
  fs::remove(file);
  if (rc != 0) {
    ADD_FAILURE() << cmd << "\n" << s.str();
    return std::nullopt;
  }
  return s.str();
}

// args goes to the shell as it stands, so callers quote their paths. A script that fails or prints
// no JSON records a failure and gives a null value, which is why callers check for a member before
// they use the rest.
json::Value python(const std::string& script, const std::string& args) {
  auto text = output_of("/usr/bin/python3 " + kFixtures + script + " " + args);
  if (!text) return json::Value();
  auto v = json::parse(*text);
  EXPECT_TRUE(v) << *text;
  return v ? std::move(*v) : json::Value();
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Makes a JSON string with its quotes. It is also used to quote shell arguments, which works for
// plain paths like those here; a dollar sign would still be expanded by the shell.
std::string quoted(const std::string& s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// Activity id -> finish of a project_schedule reply.
std::map<std::string, std::int64_t> finishes(const json::Value* schedule) {
  std::map<std::string, std::int64_t> out;
  // No schedule gives an empty map, because ok_of has already recorded the failure.
  if (!schedule) return out;
  for (const json::Value& row : schedule->find("rows")->as_array())
    out[row.find("act_id")->as_string()] =
        static_cast<std::int64_t>(row.find("finish")->to_double());
  return out;
}

// A small project written by hand, with column names listed once per table and each row following
// their order. WBS node 11 lies under 10, and T1, T2 and T3 are chained by two FS relations, the
// second with lag 1. The XER checks at the end count these three activities, two relations and two
// nodes.
constexpr const char* kScratchFile = R"({"format":"Corvantis-Project-2",
 "project":{"code":"SC-1","name":"من الصفر","kind":"scratch","model_idx":13,"start_date":46000},
 "tables":{
  "prj_wbs":{"columns":["id","parent_id","code","name","sort"],
             "rows":[[10,null,"A","أعمال",1],[11,10,"A1","حفر",1]]},
  "prj_activities":{"columns":["seq","act_id","name","kind","dur_default","scales","mask",
      "keep_until_phase","roof_only","cancelled","slot","wbs_node","act_type"],
    "rows":[[1,"T1","بداية","Mile",0,0,"111111111",1,0,0,0,11,"start_ms"],
            [2,"T2","حفر","Task",5,0,"111111111",1,0,0,0,11,"task"],
            [3,"T3","نهاية","FinMile",0,0,"111111111",1,0,0,0,10,"finish_ms"]]},
  "prj_relations":{"columns":["seq","pred","succ","kind","lag","mask","roof_cond","disabled","origin"],
    "rows":[[1,"T1","T2","FS",0,"111111111","",0,"custom"],[2,"T2","T3","FS",1,"111111111","",0,"custom"]]}}})";

// Three runs share one root: the first creates two projects, the second edits one and exports it,
// and the third imports files and tries the refusals. Outside readers check the files in between,
// before a later export can overwrite them.
TEST(Exchange, FormatsReadersAndRefusals) {
  // Asked before anything is created, so a machine lacking openpyxl skips the test and leaves no
  // folder behind.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed (scripts/setup installs it)";
  Program prog{platform::fresh_test_dir("exchange")};
  const fs::path& root = prog.root;
  fs::create_directories(root / "run");
  // Lies under the HOME that env() sets. Exports sent without a path are expected here.
  const fs::path docs = root / "Documents/Orvel";
  const fs::path saved = root / "saved.cvproj";
  const fs::path chosen = root / "chosen.cvproj";
  { std::ofstream(root / "dialogs.txt") << chosen.string() << "\n-\n"; }
  // Holds what the formats find hard: a newline, a tab, quotes, a long dash, an invisible
  // right-to-left mark and a Chinese character. The workbook must keep it exactly, while XER,
  // whose fields are split by tabs and records by lines, needs it flattened.
  const std::string odd = "فيلا\nثانية\t\"مقتبس\" — \u200Fعلامة 中";
  // A piece of JSON without braces, spliced into the args of many requests. The first project
  // created gets id 1.
  const std::string p1 = R"("projectId":1)";
  // The slash in V/102 cannot stand in a file name, so the exports must replace it. Two projects
  // are made, so the first import should get id 3.
  auto replies = prog.run({
      R"({"id":"admin","cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})",
      R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
      R"({"id":"c1","cmd":"create_project","args":{"input":{"code":"V/102","name":"فيلا أولى","client":null,"model_idx":13,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})",
      R"({"id":"c2","cmd":"create_project","args":{"input":{"code":"V-2","name":"فيلا ثانية","client":null,"model_idx":4,"start":46010,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})",
      R"({"id":"s1","cmd":"project_schedule","args":{)" + p1 + "}}",
  });
  ASSERT_TRUE(ok_of(replies, "c1"));
  ASSERT_TRUE(ok_of(replies, "c2"));
  const json::Value* schedule = ok_of(replies, "s1");
  ASSERT_TRUE(schedule);
  // Copied, not pointed to, because the next run replaces the map that schedule points into.
  const std::string renamed = schedule->find("rows")->as_array()[1].find("act_id")->as_string();
  // Kept to compare with the imported copy. The edits that follow change a name and a code,
  // neither of which should move a date.
  const auto before = finishes(schedule);

  // The name and code are changed before the exports so that the files can be checked for both.
  // "save" brings its own path and uses no dialog line, "dialog" takes the first line and "cancel"
  // takes the dash.
  replies = prog.run({
      R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
      R"({"id":"edit","cmd":"edit_activity","args":{)" + p1 + R"(,"actId":)" + quoted(renamed) +
          R"(,"name":)" + quoted(odd) + R"(,"department":null,"executor":null,"reset":false}})",
      R"({"id":"codes","cmd":"set_act_codes","args":{)" + p1 + R"(,"codes":[[)" + quoted(renamed) +
          R"(,"K-100"]]}})",
      R"({"id":"xlsx","cmd":"export_excel","args":{)" + p1 + "}}",
      R"({"id":"utf8","cmd":"export_xer","args":{)" + p1 + R"(,"encoding":"utf8","today":46000}})",
      R"({"id":"msp","cmd":"export_msp","args":{)" + p1 + "}}",
      R"({"id":"save","cmd":"save_project_file","args":{)" + p1 + R"(,"path":)" +
          quoted(saved.string()) + "}}",
      R"({"id":"dialog","cmd":"save_project_file","args":{)" + p1 + "}}",
      R"({"id":"cancel","cmd":"open_project_file","args":{}})",
      R"({"id":"auto","cmd":"export_xer","args":{)" + p1 + R"(,"encoding":"auto","today":46000}})",
  });
  ASSERT_TRUE(ok_of(replies, "edit"));
  ASSERT_TRUE(ok_of(replies, "codes"));
  const json::Value* xlsx = ok_of(replies, "xlsx");
  const json::Value* utf8 = ok_of(replies, "utf8");
  const json::Value* msp = ok_of(replies, "msp");
  const json::Value* autoenc = ok_of(replies, "auto");
  ASSERT_TRUE(xlsx && utf8 && msp && autoenc);
  // V/102 has become V_102.
  EXPECT_EQ(xlsx->find("path")->as_string(), (docs / "V_102.xlsx").string());
  EXPECT_EQ(utf8->find("encoding")->as_string(), "UTF-8");
  EXPECT_EQ(autoenc->find("encoding")->as_string(), "UTF-8");  // LANG is C.UTF-8
  EXPECT_EQ(msp->find("encoding")->as_string(), "MSPDI");
  EXPECT_EQ(ok_of(replies, "save")->as_string(), saved.string());
  EXPECT_EQ(ok_of(replies, "dialog")->as_string(), chosen.string());
  EXPECT_TRUE(ok_of(replies, "cancel")->is_null());

  // The workbook as openpyxl reads it.
  json::Value book = python("check_xlsx.py", xlsx->find("path")->as_string());
  // python() gives a null value on failure, so this stops the test before the members are read.
  ASSERT_TRUE(book.is_object());
  EXPECT_EQ(json::write(*book.find("sheets")), R"(["الجدول الزمني","ملخص المراحل"])");
  const json::Value& sheet = *book.find("الجدول الزمني");
  EXPECT_TRUE(sheet.find("rtl")->as_bool());
  EXPECT_TRUE(book.find("ملخص المراحل")->find("rtl")->as_bool());
  EXPECT_EQ(sheet.find("freeze")->as_string(), "A2");
  // The filter must reach from the header to the last row: three activities would give A1:J4.
  EXPECT_EQ(sheet.find("filter")->as_string(),
            "A1:J" + std::to_string(sheet.find("rows")->as_uint()));
  // One row for each activity in the schedule, plus the header.
  EXPECT_EQ(sheet.find("rows")->as_uint(), before.size() + 1);
  EXPECT_TRUE(book.find("first")->find("start_is_date")->as_bool());
  EXPECT_EQ(book.find("first")->find("start_format")->as_string(), "dd/mm/yyyy");
  EXPECT_TRUE(book.find("first")->find("header_bold")->as_bool());
  bool odd_name = false;
  // The name must come back whole, newline, tab and hidden mark included, so it is compared with
  // the text as sent.
  for (const json::Value& n : book.find("names")->as_array()) odd_name |= n.as_string() == odd;
  EXPECT_TRUE(odd_name);

  // LibreOffice, when the machine has it, reads the same workbook.
  if (std::system("command -v soffice >/dev/null 2>&1") == 0) {
    // soffice names the result after the workbook, hence V_102.csv below.
    auto converted =
        output_of("soffice --headless --convert-to csv --outdir " +
                  quoted((root / "csv").string()) + " " + quoted(xlsx->find("path")->as_string()));
    EXPECT_TRUE(converted);
    EXPECT_TRUE(read_file(root / "csv/V_102.csv").starts_with("Activity ID,"));
  }

  // Both XER files as an independent reader sees them.
  const std::string xer_path = utf8->find("path")->as_string();
  EXPECT_EQ(fs::path(xer_path).filename(), "V_102_P6_25.12.xer");
  // The encoding is handed to the script, so the file is decoded as what it claims to be.
  json::Value x8 = python("check_xer.py", quoted(xer_path) + " utf-8");
  ASSERT_TRUE(x8.find("lines")) << json::write(x8);
  // The program's own line count must agree with what the outside reader counts. A newline left
  // inside a name would put the reader's count off.
  EXPECT_EQ(x8.find("lines")->as_uint(), utf8->find("lines")->as_uint());
  bool coded = false, flat_name = false;
  for (const json::Value& c : x8.find("task_codes")->as_array()) coded |= c.as_string() == "K-100";
  // In the flattened name the newline and tab are spaces, the quotes and the hidden mark are gone,
  // and the long dash is a hyphen. The Chinese character stays, since UTF-8 can hold it.
  for (const json::Value& n : x8.find("task_names")->as_array())
    flat_name |= n.as_string() == "فيلا ثانية مقتبس - علامة 中";
  EXPECT_TRUE(coded);
  EXPECT_TRUE(flat_name);
  // The MS Project document is well-formed XML.
  EXPECT_TRUE(output_of("xmllint --noout " + quoted(msp->find("path")->as_string())));

  // The project file is what Python's JSON writer makes of it.
  json::Value same = python("check_project_file.py", quoted(saved.string()));
  ASSERT_TRUE(same.find("same"));
  EXPECT_TRUE(same.find("same")->as_bool());
  // The save through the dialog must be as long as the one given a path.
  EXPECT_EQ(read_file(saved).size(), read_file(chosen).size());

  // Files the import must refuse, and one it must read with care.
  const std::string text = read_file(saved);
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when its path is returned.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(root / name, std::ios::binary) << content;
    return (root / name).string();
  };
  const std::string plain = write("notes.cvproj", "ملاحظات");
  {
    std::ofstream big(root / "big.cvproj", std::ios::binary);
    // One byte more than 50 MiB (50 * 1024 * 1024 = 52428800), to land just past the size limit.
    big << std::string(52'428'801, ' ');
  }
  json::Value doc = *json::parse(text);
  // Both damaged files start from a good saved one, so what is set here is the one thing that can
  // make the import behave differently.
  json::Value cycle = doc;
  // Set to match the hand-written project, so that the file brings its own WBS. Node 1 then names
  // 2 as its parent and 2 names 1, so following parents would never reach a top node.
  cycle.set("format", "Corvantis-Project-2");
  cycle.find("project")->set("kind", "scratch");
  cycle.find("tables")->set(
      "prj_wbs",
      *json::parse(
          R"({"columns":["id","parent_id","code","name","sort"],"rows":[[1,2,"A","a",0],[2,1,"B","b",0]]})"));
  const std::string cycle_path = write("cycle.cvproj", json::write(cycle));
  json::Value hostile = doc;
  // The import should succeed without obeying any of this: an id that belongs to an existing
  // project, a key and a column name that carry SQL, and a users table that would add an admin.
  // Names taken from a file must not reach a statement as they are.
  hostile.find("project")->set("id", 1);
  hostile.find("project")->set("code\"); DROP TABLE projects; --", "x");
  hostile.find("tables")->set(
      "users", *json::parse(R"({"columns":["username","role"],"rows":[["intruder","admin"]]})"));
  hostile.find("tables")
      ->find("prj_parties")
      ->set("columns", *json::parse(R"(["seq","dir","name","amount","x\" TEXT); --"])"));
  // The row has five values to match the five column names, so the row's length is no reason to
  // refuse it.
  hostile.find("tables")
      ->find("prj_parties")
      ->set("rows", *json::parse(R"([[1,"in","المالك",100.0,"y"]])"));
  const std::string hostile_path = write("hostile.cvproj", json::write(hostile));
  const std::string scratch_path = write("scratch.cvproj", kScratchFile);

  // The order carries the checks. list1 follows the refusals and precedes the next good import.
  // The new ids run 3 for imp, 4 for hostile and 5 for scratch, and sxer asks for 5, so a refused
  // import that used up an id would break it. users comes before the viewer is added, and the
  // viewer logs in last because later requests have fewer rights.
  replies = prog.run({
      R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
      R"({"id":"cp","cmd":"export_xer","args":{)" + p1 + R"(,"encoding":"1256","today":46000}})",
      R"({"id":"open","cmd":"open_project_file","args":{"path":)" + quoted(saved.string()) + "}}",
      R"({"id":"imp","cmd":"import_project_file","args":{"path":)" + quoted(saved.string()) +
          R"(,"code":" V-201 ","name":"مستوردة"}})",
      R"({"id":"s3","cmd":"project_schedule","args":{"projectId":3}})",
      R"({"id":"taken","cmd":"import_project_file","args":{"path":)" + quoted(saved.string()) +
          R"(,"code":"V/102","name":"x"}})",
      R"({"id":"plain","cmd":"open_project_file","args":{"path":)" + quoted(plain) + "}}",
      R"({"id":"big","cmd":"open_project_file","args":{"path":)" +
          quoted((root / "big.cvproj").string()) + "}}",
      R"({"id":"zero","cmd":"import_project_file","args":{"path":"/dev/zero","code":"Z","name":"z"}})",
      R"({"id":"cycle","cmd":"import_project_file","args":{"path":)" + quoted(cycle_path) +
          R"(,"code":"C-1","name":"c"}})",
      R"({"id":"list1","cmd":"list_projects","args":{}})",
      R"({"id":"hostile","cmd":"import_project_file","args":{"path":)" + quoted(hostile_path) +
          R"(,"code":"H-1","name":"h"}})",
      R"({"id":"scratch","cmd":"import_project_file","args":{"path":)" + quoted(scratch_path) +
          R"(,"code":"SC-1","name":"من الصفر"}})",
      R"({"id":"sxer","cmd":"export_xer","args":{"projectId":5,"encoding":"utf8","today":46000}})",
      R"({"id":"users","cmd":"list_users","args":{}})",
      R"({"id":"viewer","cmd":"add_user","args":{"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"}})",
      R"({"id":"vin","cmd":"login","args":{"username":"viewer","password":"password-1"}})",
      R"({"id":"vsave","cmd":"save_project_file","args":{)" + p1 + R"(,"path":)" +
          quoted((root / "viewer.cvproj").string()) + "}}",
      R"({"id":"vxlsx","cmd":"export_excel","args":{)" + p1 + "}}",
      R"({"id":"vopen","cmd":"open_project_file","args":{"path":)" + quoted(saved.string()) + "}}",
      R"({"id":"vimp","cmd":"import_project_file","args":{"path":)" + quoted(saved.string()) +
          R"(,"code":"V-9","name":"v"}})",
      R"({"id":"vxer","cmd":"export_xer","args":{)" + p1 + R"(,"encoding":"utf8","today":46000}})",
      R"({"id":"vmsp","cmd":"export_msp","args":{)" + p1 + "}}",
  });
  // The same file name in Windows-1256, as the reader decodes it.
  const json::Value* cp = ok_of(replies, "cp");
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->find("encoding")->as_string(), "Windows-1256");
  // Same path as the UTF-8 export, so that file is overwritten. The comparison with x8 still works
  // because x8 was read into memory earlier.
  EXPECT_EQ(cp->find("path")->as_string(), xer_path);
  json::Value x1256 = python("check_xer.py", quoted(cp->find("path")->as_string()) + " cp1256");
  ASSERT_TRUE(x1256.find("ncr"));
  // Windows-1256 has no Chinese characters, so the odd name cannot be written there character for
  // character.
  EXPECT_TRUE(x1256.find("ncr")->as_bool());
  // The encoding must change how the text is stored, not how many tasks are written.
  EXPECT_EQ(x1256.find("tasks")->as_array().size(), x8.find("tasks")->as_array().size());

  const json::Value* open = ok_of(replies, "open");
  ASSERT_TRUE(open);
  const json::Value& preview = *open->find("preview");
  EXPECT_EQ(preview.find("code")->as_string(), "V/102");
  // The project that was saved is still in the data, so its own code is reported as taken.
  EXPECT_TRUE(preview.find("code_exists")->as_bool());
  EXPECT_FALSE(preview.find("calendar_match")->is_null());
  const json::Value* imported = ok_of(replies, "imp");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->find("project_id")->as_uint(), 3u);
  const json::Value* s3 = ok_of(replies, "s3");
  ASSERT_TRUE(s3);
  // The code was sent as " V-201 ", so the spaces around it are trimmed on import.
  EXPECT_EQ(s3->find("project")->find("code")->as_string(), "V-201");
  auto after = finishes(s3);
  EXPECT_EQ(after.size(), before.size());
  // The map is sorted by activity id, so this compares the finish of the last id in text order,
  // which need not be the latest finish.
  EXPECT_EQ(after.rbegin()->second, before.rbegin()->second);

  EXPECT_EQ(err_of(replies, "taken"), "رقم المشروع V/102 مستخدم من قبل — اختر رقماً آخر");
  EXPECT_EQ(err_of(replies, "plain"), "الملف ليس ملف مشروع أورفل (أو تالف)");
  EXPECT_EQ(err_of(replies, "big"), "الملف كبير جداً — ليس ملف مشروع أورفل");
  // The operating system's reason may follow the prefix, so the rest is left open and printed on
  // failure.
  EXPECT_TRUE(err_of(replies, "zero").starts_with("تعذّرت قراءة الملف: "))
      << err_of(replies, "zero");
  EXPECT_EQ(err_of(replies, "cycle"), "ملف المشروع تالف (WBS)");
  EXPECT_EQ(ok_of(replies, "list1")->as_array().size(), 3u);  // nothing of the refusals stayed

  ASSERT_TRUE(ok_of(replies, "hostile"));
  // Just the admin: the intruder row in the hostile file created no account.
  EXPECT_EQ(ok_of(replies, "users")->as_array().size(), 1u);
  ASSERT_TRUE(ok_of(replies, "scratch"));
  const json::Value* sxer = ok_of(replies, "sxer");
  ASSERT_TRUE(sxer);
  json::Value xs = python("check_xer.py", quoted(sxer->find("path")->as_string()) + " utf-8");
  ASSERT_TRUE(xs.find("tasks")) << json::write(xs);
  // Three tasks and two relations, as in the hand-written file, each numbered in an unbroken run.
  EXPECT_EQ(json::write(*xs.find("tasks")), R"(["600001","600002","600003"])");
  EXPECT_EQ(json::write(*xs.find("pred_ids")), R"(["900001","900002"])");
  // The project's own node, then the file's two nodes under new ids.
  std::size_t node_ids = 0;
  for (const json::Value& w : xs.find("wbs_ids")->as_array()) {
    const long id = std::strtol(w.as_string().c_str(), nullptr, 10);
    // The file's nodes 10 and 11 must come out with ids strictly between 700000 and 800000. The
    // project's own node falls outside that range, so three ids are listed and two are counted.
    node_ids += id > 700000 && id < 800000 ? 1 : 0;
  }
  EXPECT_EQ(xs.find("wbs_ids")->as_array().size(), 3u);
  EXPECT_EQ(node_ids, 2u) << json::write(*xs.find("wbs_ids"));

  ASSERT_TRUE(ok_of(replies, "vin"));
  // A viewer may save the project file and export the workbook, but opening, importing and the two
  // exchange exports below are refused.
  EXPECT_TRUE(ok_of(replies, "vsave"));
  EXPECT_TRUE(ok_of(replies, "vxlsx"));
  for (const char* id : {"vopen", "vimp", "vxer", "vmsp"})
    EXPECT_EQ(err_of(replies, id), "هذه الصلاحية غير متاحة لحسابك") << id;
  // Reached when no fatal assertion has ended the test, so a run stopped early keeps its files for
  // inspection.
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
