// What the office reads out of the program, checked by outside readers
// through the headless program: no basement marker in any view or export of
// projects on basement models; a workbook whose names hold characters XML
// forbids, opened by openpyxl and LibreOffice and read back by the program's
// own consultant reader; the MS Project document in the schema's element
// order and through GNOME Planner's import stylesheet; an Arabic drawing
// written by ezdxf in the ANSI_1256 code page; the project forms' lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::ok_of;
using testing::run_program;

constexpr std::string_view kMarker = "{BF}";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// Runs a shell command; its standard output, or none when it fails.
std::optional<std::string> output_of(const fs::path& root, const std::string& cmd) {
  const fs::path out = root / "command-output.txt";
  const int rc = std::system((cmd + " > '" + out.string() + "' 2>&1").c_str());
  std::string text = slurp(out);
  if (rc != 0) {
    ADD_FAILURE() << cmd << "\n" << text;
    return std::nullopt;
  }
  return text;
}

// Writes a Python script under `root` and runs it with Debian's python3 on
// `args`; its standard output, or none when it fails.
std::optional<std::string> python(const fs::path& root, const std::string& script,
                                  const std::string& args) {
  const fs::path py = root / "script.py";
  std::ofstream(py) << script;
  return output_of(root, "/usr/bin/python3 '" + py.string() + "' " + args);
}

std::string create_project(const std::string& id, const std::string& code, int model) {
  return R"({"id":")" + id + R"(","cmd":"create_project","args":{"input":{"code":")" + code +
         R"(","name":"فيلا )" + code + R"(","client":null,"model_idx":)" + std::to_string(model) +
         R"(,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,)"
         R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}}})";
}

std::string call(const std::string& id, const std::string& cmd, const std::string& args) {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

const std::vector<std::string> kSignIn = {
    R"({"id":"admin","cmd":"create_admin","args":{"username":"admin","displayName":"المدير","password":"secret-pass"}})",
    R"({"id":"in","cmd":"login","args":{"username":"admin","password":"secret-pass"}})",
};

// The element order of the MS Project XML schema for the elements the
// export writes: each list is the order of the children of one element.
const std::map<std::string, std::vector<std::string>> kSchemaOrder = {
    {"Project",
     {"SaveVersion",
      "UID",
      "Name",
      "Title",
      "Subject",
      "Category",
      "Company",
      "Manager",
      "Author",
      "CreationDate",
      "Revision",
      "LastSaved",
      "ScheduleFromStart",
      "StartDate",
      "FinishDate",
      "FYStartDate",
      "CriticalSlackLimit",
      "CurrencyDigits",
      "CurrencySymbol",
      "CurrencyCode",
      "CurrencySymbolPosition",
      "CalendarUID",
      "DefaultStartTime",
      "DefaultFinishTime",
      "MinutesPerDay",
      "MinutesPerWeek",
      "DaysPerMonth",
      "DefaultTaskType",
      "DefaultFixedCostAccrual",
      "DefaultStandardRate",
      "DefaultOvertimeRate",
      "DurationFormat",
      "WorkFormat",
      "EditableActualCosts",
      "HonorConstraints",
      "EarnedValueMethod",
      "InsertedProjectsLikeSummary",
      "MultipleCriticalPaths",
      "NewTasksEffortDriven",
      "NewTasksEstimated",
      "SplitsInProgressTasks",
      "SpreadActualCost",
      "SpreadPercentComplete",
      "TaskUpdatesResource",
      "FiscalYearStart",
      "WeekStartDay",
      "ExtendedAttributes",
      "Calendars",
      "Tasks",
      "Resources",
      "Assignments"}},
    {"ExtendedAttribute",
     {"FieldID", "FieldName", "CFType", "Guid", "ElemType", "MaxMultiValues", "UserDef", "Alias",
      "Value", "ValueGUID", "DurationFormat"}},
    {"Calendar",
     {"UID", "GUID", "Name", "IsBaseCalendar", "IsBaselineCalendar", "BaseCalendarUID", "WeekDays",
      "Exceptions", "WorkWeeks"}},
    {"WeekDay", {"DayType", "DayWorking", "TimePeriod", "WorkingTimes"}},
    {"TimePeriod", {"FromDate", "ToDate"}},
    {"WorkingTime", {"FromTime", "ToTime"}},
    {"Task",
     {"UID",
      "GUID",
      "ID",
      "Name",
      "Active",
      "Manual",
      "Type",
      "IsNull",
      "CreateDate",
      "Contact",
      "WBS",
      "WBSLevel",
      "OutlineNumber",
      "OutlineLevel",
      "Priority",
      "Start",
      "Finish",
      "Duration",
      "ManualStart",
      "ManualFinish",
      "ManualDuration",
      "DurationFormat",
      "Work",
      "Stop",
      "Resume",
      "ResumeValid",
      "EffortDriven",
      "Recurring",
      "OverAllocated",
      "Estimated",
      "Milestone",
      "Summary",
      "DisplayAsSummary",
      "Critical",
      "IsSubproject",
      "IsSubprojectReadOnly",
      "SubprojectName",
      "ExternalTask",
      "ExternalTaskProject",
      "EarlyStart",
      "EarlyFinish",
      "LateStart",
      "LateFinish",
      "StartVariance",
      "FinishVariance",
      "WorkVariance",
      "FreeSlack",
      "TotalSlack",
      "StartSlack",
      "FinishSlack",
      "FixedCost",
      "FixedCostAccrual",
      "PercentComplete",
      "PercentWorkComplete",
      "Cost",
      "OvertimeCost",
      "OvertimeWork",
      "ActualStart",
      "ActualFinish",
      "ActualDuration",
      "ActualCost",
      "ActualOvertimeCost",
      "ActualWork",
      "ActualOvertimeWork",
      "RegularWork",
      "RemainingDuration",
      "RemainingCost",
      "RemainingWork",
      "RemainingOvertimeCost",
      "RemainingOvertimeWork",
      "ACWP",
      "CV",
      "ConstraintType",
      "CalendarUID",
      "ConstraintDate",
      "Deadline",
      "LevelAssignments",
      "LevelingCanSplit",
      "LevelingDelay",
      "LevelingDelayFormat",
      "PreLeveledStart",
      "PreLeveledFinish",
      "Hyperlink",
      "HyperlinkAddress",
      "HyperlinkSubAddress",
      "IgnoreResourceCalendar",
      "Notes",
      "HideBar",
      "Rollup",
      "BCWS",
      "BCWP",
      "PhysicalPercentComplete",
      "EarnedValueMethod",
      "PredecessorLink",
      "ActualWorkProtected",
      "ActualOvertimeWorkProtected",
      "ExtendedAttribute",
      "Baseline",
      "OutlineCode",
      "IsPublished",
      "StatusManager",
      "CommitmentStart",
      "CommitmentFinish",
      "CommitmentType"}},
    {"PredecessorLink",
     {"PredecessorUID", "Type", "CrossProject", "CrossProjectName", "LinkLag", "LagFormat"}},
};

// Every element of the document whose children the schema orders: each
// child is one the schema lists there, and the children follow its order.
// Answers the first fault found, or the empty text.
std::string schema_order_fault(const pugi::xml_node& node) {
  auto order = kSchemaOrder.find(node.name());
  if (order != kSchemaOrder.end()) {
    const std::vector<std::string>& names = order->second;
    std::size_t last = 0;
    for (pugi::xml_node c : node.children()) {
      if (c.type() != pugi::node_element) continue;
      auto at = std::find(names.begin(), names.end(), c.name());
      if (at == names.end()) return std::string(c.name()) + " is no child of " + node.name();
      const auto place = static_cast<std::size_t>(at - names.begin());
      if (place < last) return std::string(c.name()) + " out of order in " + node.name();
      last = place;
    }
  }
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    std::string fault = schema_order_fault(c);
    if (!fault.empty()) return fault;
  }
  return {};
}

// The MS Project document at `path`: in schema order, and read by Planner's
// import stylesheet with every task (the project summary aside) and link.
void check_mspdi(const fs::path& root, const std::string& path) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str())) << path;
  const pugi::xml_node project = doc.child("Project");
  EXPECT_EQ(schema_order_fault(project), "") << path;
  std::size_t tasks = 0, links = 0;
  for (pugi::xml_node t : project.child("Tasks").children("Task")) {
    tasks += std::string_view(t.child_value("UID")) != "0" ? 1 : 0;
    links += static_cast<std::size_t>(
        std::distance(t.children("PredecessorLink").begin(), t.children("PredecessorLink").end()));
  }
  EXPECT_GT(links, 0u);
  const char* xsl = "/usr/share/planner/stylesheets/msp2planner.xsl";
  if (!fs::exists(xsl)) {
    ADD_FAILURE() << "planner-data is not installed (scripts/setup installs it)";
    return;
  }
  const fs::path planner = root / "planner.xml";
  ASSERT_TRUE(output_of(
      root, std::string("xsltproc -o '") + planner.string() + "' " + xsl + " '" + path + "'"));
  pugi::xml_document imported;
  ASSERT_TRUE(imported.load_file(planner.c_str()));
  std::size_t planner_tasks = 0, planner_links = 0;
  for (pugi::xpath_node n : imported.select_nodes("//task")) {
    ++planner_tasks;
    planner_links += static_cast<std::size_t>(
        std::distance(n.node().child("predecessors").children("predecessor").begin(),
                      n.node().child("predecessors").children("predecessor").end()));
  }
  EXPECT_EQ(planner_tasks, tasks) << path;
  EXPECT_EQ(planner_links, links) << path;
}

// Whether any part of the zip archive at `path` holds the marker.
bool archive_holds_marker(const fs::path& root, const std::string& path) {
  auto out = python(root,
                    "import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1])\n"
                    "print(any(b'{BF}' in z.read(n) for n in z.namelist()))\n",
                    json_text(path));
  return !out || *out != "False\n";
}

// Projects on models with a full basement (8, 11) and a half one (13): every
// view, the milestones, the project form lists and every export show the
// basement word of the project's model, never the marker.
TEST(OfficeFiles, BasementWordInEveryViewAndExport) {
  const fs::path root = platform::fresh_test_dir("office-files-basement");
  std::vector<std::string> requests = kSignIn;
  const std::vector<std::pair<std::string, int>> projects = {
      {"B-8", 8}, {"B-11", 11}, {"B-13", 13}};
  for (std::size_t i = 0; i < projects.size(); ++i)
    requests.push_back(
        create_project("c" + std::to_string(i + 1), projects[i].first, projects[i].second));
  for (std::size_t i = 1; i <= projects.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string p = R"({"projectId":)" + n;
    requests.push_back(call("sched" + n, "project_schedule", p + "}"));
    requests.push_back(call("track" + n, "project_tracking", p + R"(,"today":46100})"));
    requests.push_back(call("changes" + n, "project_changes", p + "}"));
    requests.push_back(call("recovery" + n, "recovery_options", p + "}"));
    requests.push_back(call("xlsx" + n, "export_excel", p + "}"));
    requests.push_back(call("xer" + n, "export_xer", p + R"(,"encoding":"utf8","today":46000})"));
    requests.push_back(call("msp" + n, "export_msp", p + "}"));
    requests.push_back(call("ohx" + n, "hasr_send",
                            p + R"(,"now":"2026-01-01T10:00:00","path":)" +
                                json_text((root / ("p" + n + ".ohx")).string()) + "}"));
  }
  requests.push_back(call("miles", "upcoming_milestones", R"({"from":0,"limit":50})"));
  requests.push_back(call("lists", "project_lists", "{}"));
  const auto replies = run_program(root, requests);

  for (const auto& [id, reply] : replies)
    EXPECT_EQ(json::write(reply).find(kMarker), std::string::npos) << id;

  for (std::size_t i = 1; i <= projects.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string word = projects[i - 1].second == 13 ? "القبو" : "السرداب";
    const json::Value* schedule = ok_of(replies, "sched" + n);
    ASSERT_TRUE(schedule);
    std::size_t named = 0, floors = 0;
    for (const json::Value& row : schedule->find("rows")->as_array()) {
      named += row.find("name")->as_string().find(word) != std::string::npos ? 1 : 0;
      floors += row.find("floor")->as_string() == word ? 1 : 0;
    }
    EXPECT_GT(named, 0u) << n;
    EXPECT_GT(floors, 0u) << n;
    const json::Value* tracking = ok_of(replies, "track" + n);
    ASSERT_TRUE(tracking);
    std::size_t tracked = 0;
    for (const json::Value& line : tracking->find("lines")->as_array())
      tracked += line.find("floor")->as_string() == word ? 1 : 0;
    EXPECT_EQ(tracked, floors) << n;

    for (const std::string kind : {"xer", "msp", "ohx"}) {
      const json::Value* done = ok_of(replies, kind + n);
      ASSERT_TRUE(done) << kind << n;
      const std::string path =
          done->is_string() ? done->as_string() : done->find("path")->as_string();
      const std::string text = slurp(path);
      EXPECT_EQ(text.find(kMarker), std::string::npos) << path;
      EXPECT_NE(text.find(word), std::string::npos) << path;
    }
    const json::Value* xlsx = ok_of(replies, "xlsx" + n);
    ASSERT_TRUE(xlsx);
    EXPECT_FALSE(archive_holds_marker(root, xlsx->find("path")->as_string()));
    check_mspdi(root, ok_of(replies, "msp" + n)->find("path")->as_string());
  }

  // The lists the project forms offer, written back with sorted keys.
  const json::Value* lists = ok_of(replies, "lists");
  ASSERT_TRUE(lists);
  std::vector<std::string> keys;
  for (const json::Member& m : lists->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"areas", "blocks", "phases", "source", "suburbs"}));
  EXPECT_EQ(lists->find("areas")->as_array().size(), 75u);
  EXPECT_EQ(lists->find("phases")->find("2")->as_array().size(), 37u);
  fs::remove_all(root);
}

// The text without U+FFFE and U+FFFF, which no XML may hold.
std::string without_nonchars(std::string text) {
  for (std::string_view nc : {"\uFFFE", "\uFFFF"})
    for (auto at = text.find(nc); at != std::string::npos; at = text.find(nc))
      text.erase(at, nc.size());
  return text;
}

// Activities renamed to texts that XML cannot hold as they are: the workbook
// opens in openpyxl and LibreOffice with every later text in place, the
// consultant reader reads the names back as the schedule has them (CR and
// VT included), and the MS Project document keeps a CR and cuts a long name
// on whole characters, as the XER file does at 120.
TEST(OfficeFiles, AwkwardNamesInTheWorkbookAndTheSchedules) {
  const fs::path root = platform::fresh_test_dir("office-files-names");
  std::vector<std::string> requests = kSignIn;
  requests.push_back(create_project("c1", "N-1", 13));
  requests.push_back(call("sched", "project_schedule", R"({"projectId":1})"));
  auto replies = run_program(root, requests);
  const json::Value* schedule = ok_of(replies, "sched");
  ASSERT_TRUE(schedule);
  const json::Array& rows = schedule->find("rows")->as_array();
  ASSERT_GT(rows.size(), 10u);

  std::string long_name;
  for (int i = 0; i < 130; ++i) long_name += "بناء";  // 520 characters
  const std::vector<std::string> names = {
      "صب\rالأعمدة", "أعمال\vالتشطيب", "بداية\x01نهاية", "غير\uFFFEمسموح\uFFFF",
      "🏗️ بناء 🧱",  "_x0041_ حرفياً",  "سطر\nثان",       long_name,
  };
  requests = {kSignIn[1]};
  for (std::size_t i = 0; i < names.size(); ++i)
    requests.push_back(call("edit" + std::to_string(i), "edit_activity",
                            R"({"projectId":1,"actId":)" +
                                json_text(rows[i + 1].find("act_id")->as_string()) + R"(,"name":)" +
                                json_text(names[i]) +
                                R"(,"department":null,"executor":null,"reset":false})"));
  requests.push_back(call("sched", "project_schedule", R"({"projectId":1})"));
  requests.push_back(call("xlsx", "export_excel", R"({"projectId":1})"));
  requests.push_back(call("msp", "export_msp", R"({"projectId":1})"));
  requests.push_back(
      call("xer", "export_xer", R"({"projectId":1,"encoding":"utf8","today":46000})"));
  replies = run_program(root, requests);
  for (std::size_t i = 0; i < names.size(); ++i) ok_of(replies, "edit" + std::to_string(i));
  schedule = ok_of(replies, "sched");
  const json::Value* xlsx = ok_of(replies, "xlsx");
  const json::Value* msp = ok_of(replies, "msp");
  const json::Value* xer = ok_of(replies, "xer");
  ASSERT_TRUE(schedule && xlsx && msp && xer);
  const std::string book = xlsx->find("path")->as_string();
  const std::string msp_path = msp->find("path")->as_string();
  const std::string xer_path = xer->find("path")->as_string();
  std::vector<std::string> shown;
  for (const json::Value& row : schedule->find("rows")->as_array())
    shown.push_back(row.find("name")->as_string());
  for (const std::string& name : names)
    EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name;

  // openpyxl opens the workbook; its texts (openpyxl leaves the escapes of
  // control characters, "_x000D_", for the reader to decode) are every name
  // but the two non-characters, a CR and a VT included.
  auto read = python(root,
                     "import json, re, sys, openpyxl\n"
                     "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                     "unescape = lambda s: re.sub('_x(00[01][0-9A-Fa-f])_',\n"
                     "                            lambda m: chr(int(m.group(1), 16)), s)\n"
                     "print(json.dumps([unescape(ws.cell(row=r, column=2).value)\n"
                     "                  for r in range(2, ws.max_row + 1)]))\n",
                     json_text(book));
  ASSERT_TRUE(read);
  auto read_names = json::parse(*read);
  ASSERT_TRUE(read_names) << *read;
  std::vector<std::string> expected, got;
  for (const std::string& name : shown) expected.push_back(without_nonchars(name));
  for (const json::Value& v : read_names->as_array()) got.push_back(v.as_string());
  EXPECT_EQ(got, expected);

  // LibreOffice reads the same workbook with the text cells after the odd
  // names in place.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "LibreOffice is not installed (scripts/setup installs it)";
  } else {
    ASSERT_TRUE(output_of(root, "soffice -env:UserInstallation=file://" + (root / "lo").string() +
                                    " --headless --convert-to 'csv:Text - txt - csv "
                                    "(StarCalc):44,34,76' --outdir '" +
                                    (root / "csv").string() + "' '" + book + "'"));
    const std::string csv =
        slurp(root / "csv" / fs::path(book).filename().replace_extension(".csv"));
    EXPECT_NE(csv.find(shown.back()), std::string::npos) << csv.substr(0, 400);
    EXPECT_NE(csv.find("_x0041_ حرفياً"), std::string::npos);
  }

  // The program's own consultant reader gives the schedule's names back.
  replies = run_program(
      root, {kSignIn[1],
             call("back", "consultant_open", R"({"projectId":1,"path":)" + json_text(book) + "}")});
  const json::Value* back = ok_of(replies, "back");
  ASSERT_TRUE(back);
  got.clear();
  for (const json::Value& act : back->find("acts")->as_array())
    got.push_back(act.find("name")->as_string());
  EXPECT_EQ(got, expected);

  // MS Project: a CR and a line feed survive an XML reader; a long name is
  // cut to 512 characters. XER: 120 characters.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(msp_path.c_str()));
  std::vector<std::string> task_names;
  for (pugi::xml_node t : doc.child("Project").child("Tasks").children("Task"))
    task_names.push_back(t.child_value("Name"));
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  EXPECT_TRUE(has(task_names, "صب\rالأعمدة"));
  EXPECT_TRUE(has(task_names, "سطر\nثان"));
  EXPECT_TRUE(has(task_names, "غيرمسموح"));
  EXPECT_TRUE(has(task_names, long_name.substr(0, 512 * 2)));  // two bytes a letter
  EXPECT_EQ(schema_order_fault(doc.child("Project")), "");
  const std::string xer_text = slurp(xer_path);
  EXPECT_NE(xer_text.find("\t" + long_name.substr(0, 120 * 2) + "\t"), std::string::npos);
  EXPECT_EQ(xer_text.find(long_name.substr(0, 121 * 2)), std::string::npos);
  fs::remove_all(root);
}

// A drawing from Arabic Windows: ezdxf writes an R2000 file in the ANSI_1256
// code page (a character the code page lacks as a \U+ escape); the layers
// and texts read as the Arabic that was written, and a stacked fraction as
// "1/2".
TEST(OfficeFiles, ArabicDrawingOfTheArabicCodePage) {
  const fs::path root = platform::fresh_test_dir("office-files-dxf");
  const fs::path file = root / "plan.dxf";
  ASSERT_TRUE(python(root,
                     "import sys, ezdxf\n"
                     "doc = ezdxf.new('R2000')\n"
                     "doc.header['$DWGCODEPAGE'] = 'ANSI_1256'\n"
                     "msp = doc.modelspace()\n"
                     "msp.add_line((0, 0), (5, 0), dxfattribs={'layer': 'جدران'})\n"
                     "msp.add_text('باب رئيسي', dxfattribs={'layer': 'أبواب', 'height': 0.3})\n"
                     "msp.add_mtext('عرض \\\\S1/2; متر', dxfattribs={'layer': 'نص 中'})\n"
                     "doc.saveas(sys.argv[1])\n",
                     json_text(file.string())));
  const std::string bytes = slurp(file);
  ASSERT_EQ(bytes.find("جدران"), std::string::npos) << "ezdxf wrote UTF-8";
  std::vector<std::string> requests = kSignIn;
  requests.push_back(call("dxf", "dxf_open", R"({"path":)" + json_text(file.string()) + "}"));
  const auto replies = run_program(root, requests);
  const json::Value* drawing = ok_of(replies, "dxf");
  ASSERT_TRUE(drawing);
  std::vector<std::string> layers, texts;
  for (const json::Value& l : drawing->find("layers")->as_array()) layers.push_back(l.as_string());
  for (const json::Value& t : drawing->find("texts")->as_array())
    texts.push_back(t.find("s")->as_string());
  EXPECT_EQ(layers, (std::vector<std::string>{"جدران", "أبواب", "نص 中"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"باب رئيسي", "عرض 1/2 متر"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
