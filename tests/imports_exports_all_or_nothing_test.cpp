// Imports and exports through the headless program leave the database whole:
// a project file whose schedule cannot be computed, or one of a newer
// program, is refused with every row as it was; a kill during an import leaves the project wholly
// there or absent; an export that cannot write its file records nothing; and a FIFO, a socket or a
// folder where a file was chosen is refused at once, with the next request still answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"
#include "store/db.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

using testing::json_quoted;
using testing::sqlite3_value;

std::string import_args(const fs::path& file, const std::string& code) {
  return R"({"path":)" + json_quoted(file.string()) + R"(,"code":")" + code +
         R"(","name":"مستوردة"})";
}

// The first line where two dumps differ, or nothing when they are equal:
// a whole dump is too long to read in a failure.
std::string first_difference(const std::string& before, const std::string& after) {
  std::istringstream a(before), b(after);
  for (std::string x, y;;) {
    const bool more_a = static_cast<bool>(std::getline(a, x));
    const bool more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || x != y)
      return "before: " + (more_a ? x.substr(0, 300) : "(end)") +
             "\nafter:  " + (more_b ? y.substr(0, 300) : "(end)");
  }
}

// The index of a column in a table dump of the project file.
std::size_t column(const json::Value& dump, const std::string& name) {
  const json::Array& columns = dump.find("columns")->as_array();
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].as_string() == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// Sets one column of every row of a table of the file.
void set_cells(json::Value& doc, const std::string& table, const std::string& name,
               const json::Value& value) {
  json::Value& dump = *doc.find("tables")->find(table);
  const std::size_t at = column(dump, name);
  for (json::Value& row : dump.find("rows")->as_array()) row.as_array().at(at) = value;
}

// Each relation again, the other way round: the network becomes a loop.
void add_reversed_relations(json::Value& doc) {
  json::Value& dump = *doc.find("tables")->find("prj_relations");
  const std::size_t seq = column(dump, "seq");
  const std::size_t pred = column(dump, "pred");
  const std::size_t succ = column(dump, "succ");
  json::Array& rows = dump.find("rows")->as_array();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    json::Value back = rows[i];
    back.as_array()[seq] = static_cast<std::int64_t>(100000 + i);
    std::swap(back.as_array()[pred], back.as_array()[succ]);
    rows.push_back(std::move(back));
  }
}

// A program over the real seed, signed in as the administrator.
struct Office {
  fs::path root;
  fs::path db;
  Office() : root(platform::fresh_test_dir("all-or-nothing")), db(testing::headless_db_path(root)) {
    fs::create_directories(root / "run");
  }
  ~Office() { fs::remove_all(root); }
};

void sign_in(testing::HeadlessSession& program, bool first) {
  if (first) {
    ASSERT_EQ(program.error_of("create_admin", R"({"username":"admin","displayName":"المدير",)"
                                               R"("password":"secret-pass"})"),
              "ok");
  } else {
    ASSERT_EQ(program.error_of("login", R"({"username":"admin","password":"secret-pass"})"), "ok");
  }
}

// A project made and saved to FILE; DOC is the saved document.
void save_a_project(testing::HeadlessSession& program, const fs::path& file, json::Value& doc) {
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
  ASSERT_EQ(program.error_of("save_project_file",
                             R"({"projectId":1,"path":)" + json_quoted(file.string()) + "}"),
            "ok");
  doc = *json::parse(testing::file_bytes(file));
}

TEST(AllOrNothing, RefusedImportsAndFailedExportsLeaveEveryRow) {
  Office office;
  const fs::path& root = office.root;
  testing::HeadlessSession program(root);
  sign_in(program, true);
  const fs::path good = root / "good.cvproj";
  json::Value doc;
  ASSERT_NO_FATAL_FAILURE(save_a_project(program, good, doc));

  // Files whose schedule cannot be computed, each written beside the good one.
  struct Bad {
    const char* name;
    std::function<void(json::Value&)> spoil;
    std::string error;  // how the error begins
  };
  const std::string beyond = "الجدول يتجاوز النطاق المدعوم للتواريخ";
  const std::string too_long = "مدة النشاط ";
  const Bad bad[] = {
      {"lag", [](json::Value& d) { set_cells(d, "prj_relations", "lag", 3000000); }, beyond},
      {"start-far", [](json::Value& d) { d.find("project")->set("start_date", 3000000); },
       "ملف المشروع تالف (projects): قيمة خارج المدى المقبول — start_date"},
      {"start-edge", [](json::Value& d) { d.find("project")->set("start_date", 2958400); }, beyond},
      {"loop", [](json::Value& d) { add_reversed_relations(d); },
       "ملف المشروع تالف: العلاقات فيها حلقة مغلقة (relation loop involving"},
      {"dur-default", [](json::Value& d) { set_cells(d, "prj_activities", "dur_default", 1e308); },
       "ملف المشروع تالف (prj_activities): قيمة خارج المدى المقبول — dur_default"},
      {"manual-dur", [](json::Value& d) { set_cells(d, "prj_activities", "manual_dur", 3000000); },
       "ملف المشروع تالف (prj_activities): قيمة خارج المدى المقبول — manual_dur"},
      {"w-adjust", [](json::Value& d) { d.find("project")->set("w_adjust", 1e308); }, too_long},
  };
  // Stamped long ago, so that any touch of a project shows in the dump.
  testing::sqlite3_run(office.db, "UPDATE projects SET updated_at='2000-01-01 00:00:00'");
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    json::Value spoiled = doc;
    b.spoil(spoiled);
    const fs::path file = root / (std::string(b.name) + ".cvproj");
    std::ofstream(file, std::ios::binary) << json::write(spoiled);
    const std::string before = testing::sqlite3_dump(office.db);
    const std::string error = program.error_of("import_project_file", import_args(file, "I-1"));
    EXPECT_TRUE(error.starts_with(b.error)) << error;
    EXPECT_EQ(first_difference(before, testing::sqlite3_dump(office.db)), "");
  }
  // The code is free, and the default calendar is still edited with its
  // projects rescheduled.
  EXPECT_EQ(program.error_of("import_project_file", import_args(good, "I-1")), "ok");
  EXPECT_EQ(program.error_of("calendar_edit",
                             R"({"calendarId":null,"edit":{"op":"weekend","fri_sat":true}})"),
            "ok");
  EXPECT_EQ(sqlite3_value(office.db, "SELECT created_by FROM projects WHERE code='I-1'"), "1");

  // Exports that cannot write their file leave every row as it was.
  testing::sqlite3_run(office.db, "UPDATE projects SET updated_at='2000-01-01 00:00:00'");
  const fs::path nowhere = root / "no-such-folder";
  fs::create_directories(root / "Documents");
  std::ofstream(root / "Documents" / "Orvel") << "a file where the export folder goes";
  const std::pair<const char*, std::string> exports[] = {
      {"save_project_file",
       R"({"projectId":1,"path":)" + json_quoted((nowhere / "p.cvproj").string()) + "}"},
      {"hasr_send", R"({"projectId":1,"now":"2026-01-01T10:00:00","path":)" +
                        json_quoted((nowhere / "p.ohx").string()) + "}"},
      {"export_excel", R"({"projectId":1})"},
      {"export_msp", R"({"projectId":1})"},
      {"export_xer", R"({"projectId":1,"encoding":"utf8","today":46000})"},
  };
  for (const auto& [cmd, args] : exports) {
    SCOPED_TRACE(cmd);
    const std::string before = testing::sqlite3_dump(office.db);
    const std::string error = program.error_of(cmd, args);
    EXPECT_NE(error, "ok");
    EXPECT_NE(error, "no reply");
    EXPECT_EQ(first_difference(before, testing::sqlite3_dump(office.db)), "");
  }
  // A written file is recorded, and the row names no user.
  EXPECT_EQ(program.error_of("save_project_file",
                             R"({"projectId":1,"path":)" + json_quoted(good.string()) + "}"),
            "ok");
  EXPECT_EQ(sqlite3_value(office.db,
                          "SELECT count(*) FROM audit_log WHERE action='export_project' AND "
                          "user_id IS NULL"),
            "2");
}

// A project file of a newer program may carry what this one does not know
// (a column with a value in every row, a table, a key), which an import
// would drop without a word: it is refused whole, in its preview and its
// import alike, as is one whose version is no whole number, and every row
// stays as it was. A file of this version or an older one imports as ever.
TEST(AllOrNothing, AProjectFileOfANewerProgramIsRefusedWhole) {
  Office office;
  const fs::path& root = office.root;
  testing::HeadlessSession program(root);
  sign_in(program, true);
  json::Value doc;
  ASSERT_NO_FATAL_FAILURE(save_a_project(program, root / "saved.cvproj", doc));
  ASSERT_EQ(json::write(*doc.find("schema")), std::to_string(kSchemaVersion));
  const std::string next = std::to_string(kSchemaVersion + 1);

  const std::string newer = "ملف المشروع من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً";
  const std::string unknown =
      "ملف المشروع من إصدار لا يعرفه البرنامج (schema {}) — حدّث البرنامج أولاً";
  const struct {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string error;
  } refused[] = {
      {"a column",
       [](json::Value& d) {
         d.set("schema", kSchemaVersion + 1);
         json::Value& dump = *d.find("tables")->find("prj_activities");
         dump.find("columns")->push_back("site_note");
         for (json::Value& row : dump.find("rows")->as_array()) row.push_back("من الموقع");
       },
       fill(newer, {next})},
      {"a table",
       [](json::Value& d) {
         d.set("schema", kSchemaVersion + 1);
         d.find("tables")->set(
             "prj_site_diary",
             *json::parse(R"({"columns":["day","note"],"rows":[[46000,"صب السقف"]]})"));
       },
       fill(newer, {next})},
      {"a key",
       [](json::Value& d) {
         d.set("schema", kSchemaVersion + 1);
         d.set("site_diary", *json::parse(R"([{"day":46000,"note":"صب السقف"}])"));
       },
       fill(newer, {next})},
      {"far ahead", [](json::Value& d) { d.set("schema", 1000000); }, fill(newer, {"1000000"})},
      {"a text", [](json::Value& d) { d.set("schema", std::to_string(kSchemaVersion)); },
       fill(unknown, {"\"" + std::to_string(kSchemaVersion) + "\""})},
  };
  const auto refused_whole = [&](const std::string& text, const std::string& error) {
    const fs::path file = root / "refused.cvproj";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const std::string before = testing::sqlite3_dump(office.db);
    EXPECT_EQ(
        program.error_of("open_project_file", R"({"path":)" + json_quoted(file.string()) + "}"),
        error);
    EXPECT_EQ(program.error_of("import_project_file", import_args(file, "I-1")), error);
    EXPECT_EQ(first_difference(before, testing::sqlite3_dump(office.db)), "");
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    json::Value changed = doc;
    r.change(changed);
    refused_whole(json::write(changed), r.error);
  }
  // A file that names a key twice at its top is refused whichever comes
  // last, however each is spelt: the reader decodes "sch\u0065ma" as
  // "schema". Two versions are told in their own words, any other key as a
  // damaged file.
  const std::string saved = json::write(doc);
  const std::string now = "\"schema\":" + std::to_string(kSchemaVersion);
  ASSERT_NE(saved.find(now), std::string::npos);
  const std::string two_versions = "ملف المشروع تالف: رقم الإصدار (schema) مكتوب فيه أكتر من مرة";
  const std::string damaged = "ملف المشروع ناقص أو تالف";
  const std::pair<std::string, std::string> twice[] = {
      {now + ",\"schema\":" + next, two_versions},
      {"\"schema\":" + next + "," + now, two_versions},
      {now + R"(,"sch\u0065ma":999)", two_versions},
      {R"("sch\u0065ma":999,)" + now, two_versions},
      {now + R"(,"form\u0061t":"Corvantis-Project-1")", damaged},
      {now + R"(,"exp\u006frted":"2020-01-01 00:00:00")", damaged},
  };
  for (const auto& [two, error] : twice) {
    SCOPED_TRACE(two);
    std::string text = saved;
    text.replace(text.find(now), now.size(), two);
    refused_whole(text, error);
  }
  // This version, an older one and none (null): previewed and imported.
  for (const std::int64_t schema : {kSchemaVersion, kSchemaVersion - 1, std::int64_t{-1}}) {
    SCOPED_TRACE(schema);
    json::Value changed = doc;
    if (schema < 0)
      changed.set("schema", json::Value());
    else
      changed.set("schema", schema);
    const fs::path file = root / "known.cvproj";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json::write(changed);
    const std::string code = "I-" + std::to_string(schema < 0 ? 0 : schema);
    EXPECT_EQ(
        program.error_of("open_project_file", R"({"path":)" + json_quoted(file.string()) + "}"),
        "ok");
    EXPECT_EQ(program.error_of("import_project_file", import_args(file, code)), "ok");
    EXPECT_EQ(sqlite3_value(office.db,
                            "SELECT count(*) FROM prj_activities WHERE project_id="
                            "(SELECT id FROM projects WHERE code='" +
                                code + "')"),
              sqlite3_value(office.db, "SELECT count(*) FROM prj_activities WHERE project_id=1"));
  }
}

TEST(AllOrNothing, FifosSocketsAndFoldersAreRefusedAtOnce) {
  Office office;
  const fs::path& root = office.root;
  const fs::path fifo = root / "chosen.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int sock = platform::bound_unix_socket(root / "chosen.sock");
  ASSERT_GE(sock, 0);
  fs::create_directories(root / "chosen.dir");
  testing::HeadlessSession program(root);
  sign_in(program, true);
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");

  const std::pair<fs::path, std::string> paths[] = {
      {fifo, "Not a regular file"},
      {root / "chosen.sock", "Not a regular file"},
      {root / "chosen.dir", "Is a directory"},
  };
  for (const auto& [path, reason] : paths) {
    const std::string p = json_quoted(path.string());
    const std::pair<const char*, std::string> commands[] = {
        {"open_project_file", R"({"path":)" + p + "}"},
        {"import_project_file", R"({"path":)" + p + R"(,"code":"F-1","name":"f"})"},
        {"consultant_open", R"({"projectId":1,"path":)" + p + "}"},
        {"hasr_open", R"({"path":)" + p + "}"},
        {"villa_model_read", R"({"path":)" + p + "}"},
        {"villa_model_import", R"({"projectId":1,"path":)" + p + "}"},
        {"drawings_open", R"({"path":)" + p + "}"},
        {"dxf_open", R"({"path":)" + p + "}"},
        {"save_project_file", R"({"projectId":1,"path":)" + p + "}"},
        {"hasr_send", R"({"projectId":1,"now":"2026-01-01T10:00:00","path":)" + p + "}"},
        {"restore_backup_file", R"({"stamp":"2026-01-01_10-00-00","path":)" + p + "}"},
        {"backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" + p + "}"},
    };
    for (const auto& [cmd, args] : commands) {
      SCOPED_TRACE(std::string(cmd) + " " + path.string());
      const std::string error = program.error_of(cmd, args);
      EXPECT_NE(error.find(reason), std::string::npos) << error;
      EXPECT_EQ(program.error_of("list_projects", "{}"), "ok");
    }
  }
  // Nothing was written over: each is still what it was.
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat((root / "chosen.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE(fs::is_empty(root / "chosen.dir"));
  ::close(sock);
}

TEST(AllOrNothing, AKillDuringAnImportLeavesTheProjectWholeOrAbsent) {
  Office office;
  const fs::path& root = office.root;
  const fs::path file = root / "project.cvproj";
  std::chrono::steady_clock::duration took{};
  {
    testing::HeadlessSession program(root);
    sign_in(program, true);
    ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
    ASSERT_EQ(program.error_of("save_project_file",
                               R"({"projectId":1,"path":)" + json_quoted(file.string()) + "}"),
              "ok");
    // How long one import takes here, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(program.error_of("import_project_file", import_args(file, "T-0")), "ok");
    took = std::chrono::steady_clock::now() - start;
  }
  const std::string results_of_whole =
      sqlite3_value(office.db,
                    "SELECT count(*) FROM prj_results r JOIN projects p ON p.id=r.project_id "
                    "WHERE p.code='T-0'");
  ASSERT_NE(results_of_whole, "0");

  constexpr int kMoments = 8;
  int present = 0;
  for (int k = 0; k < kMoments; ++k) {
    const std::string code = "K-" + std::to_string(k);
    SCOPED_TRACE(code);
    {
      testing::HeadlessSession program(root);
      sign_in(program, false);
      program.send("import_project_file", import_args(file, code));
      // From at once to a little past the time one import takes.
      std::this_thread::sleep_for(took * k * 3 / (2 * (kMoments - 1)));
      program.kill_now();
    }
    const std::string id =
        sqlite3_value(office.db, "SELECT id FROM projects WHERE code='" + code + "'");
    if (id.empty()) {
      // Absent: nothing of it anywhere, and the code free.
      EXPECT_EQ(sqlite3_value(office.db,
                              "SELECT count(*) FROM audit_log WHERE action='import_project' AND "
                              "details='" +
                                  code + "'"),
                "0");
    } else {
      ++present;
      EXPECT_NE(sqlite3_value(office.db, "SELECT created_by FROM projects WHERE id=" + id), "");
      EXPECT_EQ(sqlite3_value(office.db, "SELECT count(*) FROM prj_results WHERE project_id=" + id),
                results_of_whole);
      EXPECT_EQ(sqlite3_value(office.db,
                              "SELECT count(*) FROM audit_log WHERE action='import_project' AND "
                              "entity_id='" +
                                  id + "'"),
                "1");
    }
  }
  // Every import not made can be made now, and the rows no other project has.
  testing::HeadlessSession program(root);
  sign_in(program, false);
  for (int k = 0; k < kMoments; ++k) {
    const std::string code = "K-" + std::to_string(k);
    if (sqlite3_value(office.db, "SELECT count(*) FROM projects WHERE code='" + code + "'") ==
        "0") {
      EXPECT_EQ(program.error_of("import_project_file", import_args(file, code)), "ok") << code;
    }
  }
  EXPECT_EQ(sqlite3_value(office.db,
                          "SELECT count(*) FROM prj_activities WHERE project_id NOT IN "
                          "(SELECT id FROM projects)"),
            "0");
  std::printf(
      "[ kills ] %d of %d imports were whole at the kill; one import took %lld ms\n", present,
      kMoments,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace orvel
