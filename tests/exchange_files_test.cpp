// The consultant's programme and the take-off exchange file through the
// headless program, with files written and read by outside programs:
// a workbook written by python3-openpyxl, an .ohx file read by python3's
// json module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/cp1256.h"
#include "core/days.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::err_of;
using testing::ok_of;
using testing::prepare_database;
using Replies = std::map<std::string, json::Value>;
using testing::run_program;

// Puts the arguments in as a nested JSON value, so the writer escapes paths and Arabic text
// instead of each caller. The id is the key by which ok_of and err_of later find the reply, so
// every request in one run needs its own id.
std::string request(const std::string& id, const std::string& cmd, const json::Value& args) {
  json::Value r = json::Value::object();
  r.set("id", json::Value(id));
  r.set("cmd", json::Value(cmd));
  r.set("args", args);
  return json::write(r);
}

// Lets a call list its members in braces; they are set in the order written, and an empty list
// gives an empty object.
json::Value args(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : members) v.set(k, x);
  return v;
}

// Binary mode keeps CR LF, byte order marks and Windows-1256 bytes exactly as given. The temporary
// stream closes at the end of the statement, so the file is complete before Python or the program
// opens it.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so this can be used in a failure message
// without a check of its own.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Runs /usr/bin/python3 on a script; false when it fails.
bool python(const fs::path& root, const std::string& script) {
  // Each call overwrites script.py and py.txt, so py.txt holds the errors of the latest run only;
  // that is why each assertion prints it at once. The paths go into the shell command unquoted, so
  // root must hold no spaces or shell characters.
  const fs::path py = root / "script.py";
  write_file(py, script);
  const std::string cmd = "/usr/bin/python3 " + py.string() + " 2>" + (root / "py.txt").string();
  return std::system(cmd.c_str()) == 0;
}

// Dereferences the result without a check, so it is meant for real calendar dates written out in a
// test.
std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) { return *day_from_ymd(y, m, d); }
// The key must be present and hold a number: find is dereferenced directly, and the cast drops any
// fraction. Members that may be null are checked with is_null instead.
std::int64_t num(const json::Value& v, const char* key) {
  return static_cast<std::int64_t>(v.find(key)->to_double());
}

// The XER file of a Primavera user on an Arabic Windows: Windows-1256, CR LF.
std::string consultant_xer() {
  // Values match the %F names by position, so the empty tabs matter. A1010 has target dates only;
  // A1020 has words in its actual start and a usable early start; A1030 finishes on 1 April but
  // starts on 10 April; A1040 has no date at all. Adding or dropping a tab moves every later value
  // of that row into another column.
  const std::string text =
      "ERMHDR\t19.12\t2024-02-01\tProject\tadmin\r\n"
      "%T\tPROJECT\r\n%F\tproj_id\tproj_short_name\tlast_recalc_date\r\n"
      "%R\t1\tفيلا الاستشاري\t2024-02-01 00:00\r\n"
      "%T\tTASK\r\n"
      "%F\ttask_id\ttask_code\ttask_name\tact_start_date\tearly_start_date\ttarget_start_date\t"
      "act_end_date\tearly_end_date\ttarget_end_date\ttotal_float_hr_cnt\tphys_complete_pct\t"
      "driving_path_flag\r\n"
      "%R\t1\tA1010\tحفر الموقع\t\t\t2024-03-05 08:00\t\t\t2024-03-10 17:00\t20\t45\tN\r\n"
      "%R\t2\tA1020\tصب القواعد\tغير معروف\t2024-03-11 08:00\t\t\t2024-03-20 17:00\t\t-4\t\tN\r\n"
      "%R\t3\tA1030\tعزل\t2024-04-10\t\t\t2024-04-01\t\t\t\t\tY\r\n"
      "%R\t4\tA1040\tبلا تواريخ\t\t\t\t\t\t\t\t\t\r\n";
  // The literal is UTF-8 in the source, while the test compares names in UTF-8 after import, so
  // the names match only if the program decodes the Windows-1256 bytes.
  return encode_cp1256(text);
}

std::string consultant_mspdi() {
  // The file starts with a UTF-8 byte order mark; its last hex escape ends at "<" because that is
  // no hex digit. Task 0 stands for the whole project and task 1 is marked as a summary, which
  // leaves task 2 as the one real activity. Title and Name differ, as do the WBS and the extended
  // attribute, so the test can tell which one was used.
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Project xmlns=\"http://schemas.microsoft.com/project\"><Name>x.xml</Name>"
         "<Title>فيلا &amp; ملحق</Title><StatusDate>2024-02-15T08:00:00</StatusDate><Tasks>"
         "<Task><UID>0</UID><ID>0</ID><Name>المشروع</Name><Start>2024-03-01T08:00:00</Start>"
         "<Finish>2024-09-01T17:00:00</Finish></Task>"
         "<Task><UID>1</UID><ID>1</ID><Name>الهيكل</Name><Summary>1</Summary>"
         "<Start>2024-03-01T08:00:00</Start><Finish>2024-05-01T17:00:00</Finish></Task>"
         "<Task><UID>2</UID><ID>2</ID><Name>حفر &amp; ردم</Name><WBS>1.1</WBS>"
         "<Start>2024-03-05T08:00:00</Start><Finish>2024-03-10T17:00:00</Finish>"
         "<PercentComplete>30</PercentComplete><Critical>1</Critical>"
         "<ExtendedAttribute><FieldID>188743731</FieldID><Value>C-10</Value></ExtendedAttribute>"
         "</Task></Tasks></Project>";
}

// A workbook as a consultant's office sends it: a title block above the
// headers, real dates, a date typed as text, progress as a percentage.
const char* kWorkbookScript = R"(
import datetime
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Programme"
ws["A1"] = "برنامج عمل الفيلا"
ws["A2"] = "الاستشاري: مكتب الهندسة"
ws.append([])
ws.append(["Activity ID", "Activity Name", "Start", "Finish", "% Complete"])
ws.append(["A1010", "حفر", datetime.datetime(2024, 3, 5), datetime.datetime(2024, 3, 10, 17, 0), 0.45])
ws.cell(row=5, column=5).number_format = "0%"
ws.append([1020, "صب", "11/03/2024", datetime.date(2024, 3, 20), "30%"])
ws.append(["A1030", "", datetime.date(2024, 4, 1), datetime.date(2024, 4, 2), 0])
wb.save("PATH.xlsx")
wb.epoch = datetime.datetime(1904, 1, 1)  # the same sheet in the 1904 date system
wb.save("PATH-1904.xlsx")
)";

// An xlsx whose sheet inflates to 1 GiB from about a megabyte.
const char* kBombScript = R"(
import zipfile
path = "PATH"
rels = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'
wb = '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
wbrels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("_rels/.rels", rels)
    z.writestr("xl/workbook.xml", wb)
    z.writestr("xl/_rels/workbook.xml.rels", wbrels)
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
        block = b" " * (1 << 20)
        for _ in range(1024):
            f.write(block)
        f.write(b"</sheetData></worksheet>")
)";

// The script with every PATH replaced by the path.
std::string with_path(std::string script, const fs::path& p) {
  // The search starts again from the beginning after each replacement, so a path that itself
  // contains PATH would never let the loop end. The match is case-sensitive and leaves Python's
  // own "path" variable alone. The path lands inside a Python string literal unescaped, so it must
  // hold no quotes or backslashes.
  for (std::size_t at; (at = script.find("PATH")) != std::string::npos;)
    script.replace(at, 4, p.string());
  return script;
}

// An exchange document from the take-off team: floors only.
std::string floors_only_file() {
  // Carries no model index and a null schedule, so a suggested model can only come from the floor
  // names. The plot area holds two parts, "المطلاع N5", of which the test expects N5 back as the
  // suburb.
  return R"({"format": "orvel-hasr", "version": 1, "from": "hasr", "created": "2025-01-01T10:00:00",
  "project": {"code": "H-1", "name": "من حصر", "plot": {"area": "المطلاع N5"},
  "floors": [{"name": "قبو", "kind": ""}, {"name": "الأرضي", "kind": ""}, {"name": "الأول", "kind": ""},
             {"name": "السطح", "kind": ""}]}, "schedule": null, "quantities": [], "currency": ""})";
}

TEST(ExchangeFiles, ConsultantProgrammeImportsReplaceAndClear) {
  const fs::path root = platform::fresh_test_dir("exchange");
  fs::create_directories(root / "run");
  prepare_database(root);
  write_file(root / "plan.xer", consultant_xer());
  write_file(root / "plan.xml", consultant_mspdi());
  write_file(root / "plan.csv", "code,name,start,finish\nA,B,2024-01-01,2024-01-02\n");
  ASSERT_TRUE(python(root, with_path(kWorkbookScript, root / "plan"))) << slurp(root / "py.txt");
  ASSERT_TRUE(python(root, with_path(kBombScript, root / "bomb.xlsx"))) << slurp(root / "py.txt");
  // Keeps the packed file below 4 MiB (4 << 20 bytes), so that its refusal has to come from the
  // inflated size of the sheet, 1024 blocks of 1 MiB, and not from the size on disk.
  EXPECT_LT(fs::file_size(root / "bomb.xlsx"), 4u << 20);

  // The project created in the run below is the first in a fresh database and is addressed as
  // number 1.
  const json::Value p(std::int64_t{1});
  auto open = [&](const std::string& id, const std::string& file) {
    return request(id, "consultant_open",
                   args({{"projectId", p}, {"path", json::Value((root / file).string())}}));
  };
  // Reads the programme back through a separate command, so a test sees what was kept and not just
  // what the import answered.
  auto get = [&](const std::string& id) {
    return request(id, "consultant_get", args({{"projectId", p}}));
  };
  // The order carries the test. Login and project creation come first; each successful open
  // replaces the programme before it, and the get after it shows the result. The 1904 workbook
  // goes before the 1900 one so that plan.xlsx is the programme in place when the two refused
  // files arrive. The viewer logs in last, because the requests after that run with the viewer's
  // rights.
  auto replies = run_program(
      root,
      {
          R"({"id":"admin","cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})",
          R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
          R"({"id":"create","cmd":"create_project","args":{"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":11,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})",
          get("none"),
          open("xer", "plan.xer"),
          get("get_xer"),
          open("xml", "plan.xml"),
          get("get_xml"),
          open("xlsx1904", "plan-1904.xlsx"),
          open("xlsx", "plan.xlsx"),
          get("get_xlsx"),
          open("csv", "plan.csv"),
          open("bomb", "bomb.xlsx"),
          get("after_refusals"),
          request("clear", "consultant_clear", args({{"projectId", p}})),
          get("cleared"),
          R"({"id":"viewer","cmd":"add_user","args":{"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"}})",
          R"({"id":"vin","cmd":"login","args":{"username":"viewer","password":"password-1"}})",
          open("viewer_open", "plan.xer"),
          get("viewer_get"),
      });
  ASSERT_TRUE(ok_of(replies, "create"));
  // Before any import the answer is a successful null, not an error.
  EXPECT_TRUE(ok_of(replies, "none")->is_null());

  const json::Value* xer = ok_of(replies, "xer");
  ASSERT_TRUE(xer);
  // Compares the whole JSON text, so every member the import answered must also be what the later
  // get returns.
  EXPECT_EQ(json::write(*xer), json::write(*ok_of(replies, "get_xer")));
  EXPECT_EQ(xer->find("source")->as_string(), "xer");
  EXPECT_EQ(xer->find("file")->as_string(), "plan.xer");
  EXPECT_EQ(xer->find("project")->as_string(), "فيلا الاستشاري");
  EXPECT_EQ(num(*xer, "data_date"), day(2024, 2, 1));
  const json::Array& xacts = xer->find("acts")->as_array();
  // Four rows go in and three come out: A1040 has no dates and is left out. This is an assertion
  // because the lines below index the array.
  ASSERT_EQ(xacts.size(), 3u);
  EXPECT_EQ(xacts[0].find("name")->as_string(), "حفر الموقع");
  EXPECT_EQ(num(xacts[0], "start"), day(2024, 3, 5));  // target dates only
  // The file gives float in hours and the programme holds days: 20 becomes 3 here and -4 becomes
  // -1 below. That agrees with eight-hour days rounded half away from zero, 2.5 to 3 and -0.5 to
  // -1.
  EXPECT_EQ(num(xacts[0], "tf"), 3);
  EXPECT_FALSE(xacts[0].find("critical")->as_bool());
  EXPECT_EQ(num(xacts[1], "start"), day(2024, 3, 11));  // unreadable actual start
  EXPECT_EQ(num(xacts[1], "tf"), -1);
  // A1010 and A1020 both carry the flag N, yet only the one with negative float is expected to be
  // critical, so an N does not settle the matter by itself.
  EXPECT_TRUE(xacts[1].find("critical")->as_bool());
  EXPECT_EQ(num(xacts[2], "finish"), num(xacts[2], "start"));  // finish before start
  // An empty float stays null; turning it into 0 would claim that the activity has no slack.
  EXPECT_TRUE(xacts[2].find("tf")->is_null());

  const json::Value* xml = ok_of(replies, "get_xml");
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->find("source")->as_string(), "xml");
  // The project name comes from Title, not from Name, which is x.xml, and the &amp; entity arrives
  // decoded.
  EXPECT_EQ(xml->find("project")->as_string(), "فيلا & ملحق");
  const json::Array& macts = xml->find("acts")->as_array();
  // The project task 0 and the summary task 1 are both left out, although each has valid dates.
  ASSERT_EQ(macts.size(), 1u);
  // The value of the extended attribute wins over the WBS, which is 1.1 for the same task.
  EXPECT_EQ(macts[0].find("code")->as_string(), "C-10");
  EXPECT_EQ(macts[0].find("name")->as_string(), "حفر & ردم");
  // The time of import differs from run to run, so only its presence is checked.
  EXPECT_NE(ok_of(replies, "xml")->find("imported_at")->as_string(), "");

  const json::Value* xlsx = ok_of(replies, "get_xlsx");
  ASSERT_TRUE(xlsx);
  EXPECT_EQ(xlsx->find("source")->as_string(), "xlsx");
  const json::Array& wacts = xlsx->find("acts")->as_array();
  // The third row has a code and two dates but an empty name, and is not taken as an activity. The
  // title block and the blank row above the headers must not count either.
  ASSERT_EQ(wacts.size(), 2u);
  EXPECT_EQ(wacts[0].find("code")->as_string(), "A1010");
  EXPECT_EQ(num(wacts[0], "start"), day(2024, 3, 5));
  // The cell holds 17:00 on 10 March; the time of day must not push the finish to the 11th.
  EXPECT_EQ(num(wacts[0], "finish"), day(2024, 3, 10));
  EXPECT_DOUBLE_EQ(wacts[0].find("pct")->to_double(), 0.45);
  // The code was typed as the number 1020 and has to come back as text without a decimal part.
  EXPECT_EQ(wacts[1].find("code")->as_string(), "1020");
  // The text 11/03/2024 is read day first, as 11 March and not 3 November.
  EXPECT_EQ(num(wacts[1], "start"), day(2024, 3, 11));
  // The text "30%" and the numeric cell 0.45 shown as a percentage both end up as fractions of
  // one.
  EXPECT_DOUBLE_EQ(wacts[1].find("pct")->to_double(), 0.3);

  // Dates of a 1904 workbook are those of the same sheet in the 1900 system.
  const json::Value* xlsx1904 = ok_of(replies, "xlsx1904");
  ASSERT_TRUE(xlsx1904);
  // Only the activities are compared, because the two programmes come from files with different
  // names.
  EXPECT_EQ(json::write(*xlsx1904->find("acts")), json::write(*xlsx->find("acts")));

  // The CSV has sensible columns and dates, so the refusal is about the kind of file and not its
  // contents.
  EXPECT_EQ(err_of(replies, "csv"), "الملف لازم يبقى XER أو XML أو XLSX");
  // The message names the part inside the archive that passed the limit, here 1 GiB against 100
  // MiB.
  EXPECT_EQ(err_of(replies, "bomb"),
            "ملف Excel مش مقروء: الجزء xl/worksheets/sheet1.xml أكبر من 100 MiB بعد فك الضغط");
  // Two refused opens later, the programme from plan.xlsx is still there unchanged.
  EXPECT_EQ(json::write(*ok_of(replies, "after_refusals")), json::write(*xlsx));
  EXPECT_TRUE(ok_of(replies, "clear")->is_null());
  EXPECT_TRUE(ok_of(replies, "cleared")->is_null());
  EXPECT_EQ(err_of(replies, "viewer_open"), "هذه الصلاحية غير متاحة لحسابك");
  // A viewer may read but not import: this get succeeds, and is null because the admin cleared the
  // programme earlier.
  EXPECT_TRUE(ok_of(replies, "viewer_get")->is_null());
  // A failed ASSERT returns before this line, so the input files and py.txt stay on disk for a
  // look.
  fs::remove_all(root);
}

TEST(ExchangeFiles, TakeOffFileSentReadByPythonAndOpened) {
  const fs::path root = platform::fresh_test_dir("exchange");
  fs::create_directories(root / "run");
  prepare_database(root);
  const std::string floors = floors_only_file();
  // The same document with a byte order mark in front, which the program is expected to accept.
  write_file(root / "floors.ohx", "\xEF\xBB\xBF" + floors);
  // 20 MiB: 20 * 1024 * 1024 = 20,971,520 bytes.
  constexpr std::size_t kLimit = 20'971'520;
  // Spaces after a JSON document are valid, so exact.ohx and over.ohx differ only in size, by a
  // single byte on either side of the limit. The parentheses matter: they select the constructor
  // that takes a count and a character.
  write_file(root / "exact.ohx", floors + std::string(kLimit - floors.size(), ' '));
  write_file(root / "over.ohx", floors + std::string(kLimit + 1 - floors.size(), ' '));
  {
    // Builds UTF-16 little endian by hand: the mark FF FE, then each character followed by a zero
    // byte. This works because the text is plain ASCII.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(R"({"format": "orvel-hasr"})")) utf16 += std::string{c, '\0'};
    write_file(root / "utf16.ohx", utf16);
  }
  // Has no project either, so the expected message about a newer version shows that the version is
  // reported ahead of missing contents.
  write_file(root / "v2.ohx", R"({"format": "orvel-hasr", "version": 2})");
  write_file(root / "notag.ohx", R"({"version": 1, "project": {}})");
  // Stops right after the comma, which is byte 38; the expected parser message ends with that
  // column.
  write_file(root / "broken.ohx", R"({"format": "orvel-hasr", "version": 1,)");

  const std::string out = (root / "out.ohx").string();
  auto hopen = [&](const std::string& id, const std::string& file) {
    return request(id, "hasr_open", args({{"path", json::Value((root / file).string())}}));
  };
  // The schedule is asked for straight after the send, with no edit between them, so both describe
  // the same state of the project. "back" opens the file that "send" wrote and must follow it. The
  // viewer logs in last, for the same reason as in the test above.
  auto replies = run_program(
      root,
      {
          R"({"id":"admin","cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})",
          R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
          R"({"id":"create","cmd":"create_project","args":{"input":{"code":"V/1","name":"فيلا","client":"العميل","model_idx":11,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":"المطلاع","suburb":null,"block":"3","plot_no":null}}}})",
          request("send", "hasr_send",
                  args({{"projectId", json::Value(std::int64_t{1})},
                        {"now", json::Value("2025-03-01T14:05:00")},
                        {"path", json::Value(out)}})),
          R"({"id":"schedule","cmd":"project_schedule","args":{"projectId":1}})",
          hopen("back", "out.ohx"),
          hopen("floors", "floors.ohx"),
          hopen("exact", "exact.ohx"),
          hopen("over", "over.ohx"),
          hopen("utf16", "utf16.ohx"),
          hopen("v2", "v2.ohx"),
          hopen("notag", "notag.ohx"),
          hopen("broken", "broken.ohx"),
          R"({"id":"viewer","cmd":"add_user","args":{"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"}})",
          R"({"id":"vin","cmd":"login","args":{"username":"viewer","password":"password-1"}})",
          hopen("viewer_open", "out.ohx"),
      });
  ASSERT_TRUE(ok_of(replies, "create"));
  const json::Value* sent = ok_of(replies, "send");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->as_string(), out);

  // python3's json module reads the file; its summary is compared with the schedule.
  ASSERT_TRUE(python(root, with_path(R"(
import json
with open("PATH", encoding="utf-8") as f:
    d = json.load(f)
s = d["schedule"]
print(json.dumps({"format": d["format"], "version": d["version"],
                  "floors": [f["name"] for f in d["project"]["floors"]],
                  "model": d["project"]["model"]["index"],
                  "phases": [p["wbs"] for p in s["phases"]],
                  "start": s["start"], "finish": s["finish"], "weekend": s["weekend"],
                  "acts": {a["id"]: [a["start"], a["finish"], a["dur"]] for a in s["activities"]}},
                 ensure_ascii=False), file=open("PATH.summary", "w", encoding="utf-8"))
)",
                                     out)))
      << slurp(root / "py.txt");
  // The script was given the path of the sent file, so its summary lies beside it with .summary
  // added.
  auto summary = json::parse(slurp(out + ".summary"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->find("format")->as_string(), "orvel-hasr");
  EXPECT_EQ(num(*summary, "version"), 1);
  EXPECT_EQ(json::write(*summary->find("floors")), R"(["القبو","الأرضي","الأول","السطح"])");
  EXPECT_EQ(num(*summary, "model"), 11);
  EXPECT_EQ(json::write(*summary->find("weekend")), "[5]");
  EXPECT_FALSE(summary->find("phases")->as_array().empty());

  const json::Value* schedule = ok_of(replies, "schedule");
  ASSERT_TRUE(schedule);
  const json::Value* acts = summary->find("acts");
  const json::Array& rows = schedule->find("rows")->as_array();
  // Equal counts, together with a match for every row in the loop, rule out extra activities in
  // the file.
  ASSERT_EQ(acts->as_object().size(), rows.size());
  // Starting from the opposite extremes lets the first row replace both values.
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  for (const json::Value& r : rows) {
    const json::Value* a = acts->find(r.find("act_id")->as_string());
    ASSERT_TRUE(a) << r.find("act_id")->as_string();
    // A row whose finish lies before its start is expected in the file with the finish raised to
    // the start: start 46000 and finish 45999 would give 46000 for both.
    const std::int64_t start = num(r, "start"), finish = std::max(start, num(r, "finish"));
    EXPECT_EQ(a->as_array()[0].as_string(), format_day(start));
    EXPECT_EQ(a->as_array()[1].as_string(), format_day(finish));
    EXPECT_EQ(static_cast<std::int64_t>(a->as_array()[2].to_double()), num(r, "dur"));
    first = std::min(first, start);
    last = std::max(last, finish);
  }
  // The dates of the whole schedule are the earliest start and the latest raised finish over all
  // rows.
  EXPECT_EQ(summary->find("start")->as_string(), format_day(first));
  EXPECT_EQ(summary->find("finish")->as_string(), format_day(last));

  const json::Value* back = ok_of(replies, "back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("path")->as_string(), out);
  const json::Value* preview = back->find("preview");
  // Here the model is the one recorded in the file, as the reason text says; for floors.ohx below,
  // the same number is worked out from the floor names.
  EXPECT_EQ(num(*preview, "suggested_model"), 11);
  EXPECT_EQ(preview->find("suggested_reason")->as_string(), "نفس نموذج المشروع في الملف: نموذج 11");
  EXPECT_EQ(num(*preview, "activities"), static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(preview->find("plot")->find("area")->as_string(), "المطلاع");

  const json::Value* from_floors = ok_of(replies, "floors");
  ASSERT_TRUE(from_floors);
  EXPECT_EQ(num(*from_floors->find("preview"), "suggested_model"), 11);
  EXPECT_EQ(from_floors->find("preview")->find("suggested_reason")->as_string(),
            "من أدوار الملف (قبو، الأرضي، الأول، السطح) ← نموذج 11");
  EXPECT_EQ(from_floors->find("preview")->find("plot")->find("suburb")->as_string(), "N5");

  EXPECT_TRUE(ok_of(replies, "exact"));
  EXPECT_EQ(err_of(replies, "over"), "الملف كبير جداً — ليس ملف تبادل أورفل – حصر");
  // Texts are compared exactly. This one has spaces around the dash in the format's name, while
  // those for notag.ohx and broken.ohx have none.
  EXPECT_EQ(err_of(replies, "utf16"), "الملف ليس ملف تبادل أورفل – حصر (*.ohx)");
  EXPECT_EQ(err_of(replies, "v2"), "الملف من إصدار أحدث من الصيغة (2) — حدّث أورفل");
  EXPECT_EQ(err_of(replies, "notag"), "الملف ليس ملف تبادل أورفل–حصر (*.ohx)");
  EXPECT_EQ(err_of(replies, "broken"),
            "الملف ليس ملف تبادل أورفل–حصر صحيحاً: EOF while parsing an object at line 1 column 38");
  EXPECT_EQ(err_of(replies, "viewer_open"), "هذه الصلاحية غير متاحة لحسابك");
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
