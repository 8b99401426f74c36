// What a user reads when the system or a file fails, through the headless
// program: a full disk answers in the program's words (never as a damaged
// file, a restore included), changes no row and lets the edit through once
// space is freed; a
// damaged project file is refused in Arabic whatever was spoiled in it, with
// every row as it was; a path holding NUL writes nothing; a name longer than
// a workbook cell reaches the workbook cut to what the cell holds; a folder
// no program on the computer opens is said in Arabic.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "headless_session.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

using testing::json_quoted;
using testing::sqlite3_value;

// True when the text's first character is an Arabic letter.
bool starts_arabic(std::string_view text) {
  std::size_t pos = 0;
  if (text.empty()) return false;
  const char32_t c = next_char(text, pos);
  return c >= 0x0600 && c <= 0x06FF;
}

void sign_in(testing::HeadlessSession& program) {
  ASSERT_EQ(program.error_of("create_admin", R"({"username":"admin","displayName":"المدير",)"
                                             R"("password":"secret-pass"})"),
            "ok");
}

// A small file system of its own (tmpfs) at a fresh folder (or at a folder
// SUB inside it), taken away at the end; not mounted where the machine does
// not allow it.
struct SmallDisk {
  fs::path root;
  fs::path at;
  bool mounted = false;
  explicit SmallDisk(const char* size, const char* sub = "")
      : root(platform::fresh_test_dir("small-disk")), at(root / sub) {
    fs::create_directories(at);
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Fills what is left with one file; answers its path.
  fs::path fill() const {
    const fs::path filler = at / "filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    if (!f) return filler;
    std::vector<char> block(64 * 1024, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (std::fwrite(block.data(), 1, size, f) == size && std::fflush(f) == 0) {
      }
      std::clearerr(f);
    }
    std::fclose(f);
    return filler;
  }
};

TEST(FailureTexts, AFullDiskIsSaidAsSuchChangesNothingAndTheEditWorksOnceThereIsRoom) {
  SmallDisk disk("48m");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  const fs::path& root = disk.root;
  const fs::path db = testing::headless_db_path(root);
  testing::HeadlessSession program(root);
  sign_in(program);
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
  const std::string act = sqlite3_value(db, "SELECT act_id FROM prj_results LIMIT 1");
  ASSERT_FALSE(act.empty());

  // A copy kept on another disk, to be restored onto the full one.
  const fs::path elsewhere = platform::fresh_test_dir("full-disk-copy");
  const std::string copy = json_quoted((elsewhere / "copy.db").string());
  ASSERT_EQ(
      program.error_of("backup_to_file", R"({"stamp":"2026-01-01_09-00-00","path":)" + copy + "}"),
      "ok");

  const fs::path filler = disk.fill();
  const std::string edit = R"({"calendarId":null,"edit":{"op":"weekend","fri_sat":true}})";
  const std::pair<const char*, std::string> commands[] = {
      {"calendar_edit", edit},
      {"set_duration", R"({"projectId":1,"actId":)" + json_quoted(act) + R"(,"dur":17})"},
      {"export_excel", R"({"projectId":1})"},
      {"create_backup", R"({"stamp":"2026-01-01_10-00-00"})"},
      {"restore_backup_file", R"({"stamp":"2026-01-01_11-00-00","path":)" + copy + "}"},
  };
  for (const auto& [cmd, args] : commands) {
    SCOPED_TRACE(cmd);
    const std::string before = testing::sqlite3_dump(db);
    const std::string error = program.error_of(cmd, args);
    EXPECT_NE(error.find(kDiskFullText), std::string::npos) << error;
    EXPECT_TRUE(starts_arabic(error)) << error;
    EXPECT_EQ(error.find("تالف"), std::string::npos) << error;
    // The system's words follow, not a library's that say nothing of the disk.
    EXPECT_EQ(error.find("ZIP"), std::string::npos) << error;
    EXPECT_TRUE(before == testing::sqlite3_dump(db)) << "rows changed";
  }

  fs::remove(filler);
  EXPECT_EQ(program.error_of("calendar_edit", edit), "ok");
  EXPECT_EQ(program.error_of("export_excel", R"({"projectId":1})"), "ok");
  fs::remove_all(elsewhere);
}

// A workbook built in a temporary folder that is full: the zip library's
// words say nothing of the disk, the system's do.
TEST(FailureTexts, AWorkbookMetByAFullTemporaryFolderIsSaidInTheSystemsWords) {
  SmallDisk disk("4m");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  const fs::path root = platform::fresh_test_dir("full-temp-folder");
  testing::prepare_database(root);
  disk.fill();
  const testing::HeadlessReplies replies = testing::run_headless(
      root, {{"TMPDIR", disk.at.string()}},
      {R"({"id":"admin","cmd":"create_admin","args":)" + std::string(testing::kAdmin) + "}",
       R"({"id":"project","cmd":"create_project","args":)" + testing::villa_project_args("V-1") +
           "}",
       R"({"id":"excel","cmd":"export_excel","args":{"projectId":1}})"});
  ASSERT_TRUE(replies.ok("project"));
  const std::string error = replies.err("excel");
  EXPECT_TRUE(error.starts_with(kDiskFullText)) << error;
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_EQ(error.find("ZIP"), std::string::npos) << error;
  fs::remove_all(root);
}

TEST(FailureTexts, AReadOnlyDataFolderIsSaidAsSuchAtStart) {
  SmallDisk disk("16m", "data");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  {
    testing::HeadlessSession program(disk.root);
    sign_in(program);
  }
  ASSERT_EQ(::mount("tmpfs", disk.at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  // Start-up ends at once with its reason on standard error.
  { testing::HeadlessSession program(disk.root); }
  const std::string said = testing::file_bytes(disk.root / "stderr.txt");
  EXPECT_NE(said.find("error while running Orvel: " + std::string(kReadOnlyText)),
            std::string::npos)
      << said;
}

TEST(FailureTexts, APathHoldingNulWritesNothing) {
  const fs::path root = platform::fresh_test_dir("nul-path");
  const fs::path db = testing::headless_db_path(root);
  {
    testing::HeadlessSession program(root);
    sign_in(program);
    ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
    const std::string cut = (root / "cut").string();
    const std::string audits = sqlite3_value(db, "SELECT count(*) FROM audit_log");
    for (const char* cmd : {"save_project_file", "hasr_send"}) {
      SCOPED_TRACE(cmd);
      const std::string args = R"({"projectId":1,"now":"2026-01-01T10:00:00","path":)" +
                               json_quoted(cut + std::string("\0.cvproj", 8)) + "}";
      const std::string error = program.error_of(cmd, args);
      EXPECT_NE(error.find(kBadPathText), std::string::npos) << error;
      EXPECT_TRUE(starts_arabic(error)) << error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(cut)));
    }
    for (const char* cmd : {"open_project_file", "import_project_file", "consultant_open",
                            "restore_backup_file", "backup_to_file", "reveal"}) {
      SCOPED_TRACE(cmd);
      const std::string args =
          R"({"projectId":1,"code":"N","name":"n","stamp":"2026-01-01_10-00-00",)"
          R"("path":)" +
          json_quoted(cut + std::string("\0.db", 4)) + "}";
      const std::string error = program.error_of(cmd, args);
      EXPECT_NE(error.find(kBadPathText), std::string::npos) << error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(cut)));
    }
    EXPECT_EQ(sqlite3_value(db, "SELECT count(*) FROM audit_log"), audits);
  }
  fs::remove_all(root);
}

// A value the user sent comes back in a refusal as itself: its direction
// and control marks are written as their codes, so that an override or an
// isolate's end inside it cannot turn the sentence around it. The same for
// every command that quotes what it was sent.
TEST(FailureTexts, AValueQuotedInARefusalShowsItsMarksAsCodes) {
  const fs::path root = platform::fresh_test_dir("quoted-marks");
  const fs::path db = testing::headless_db_path(root);
  testing::HeadlessSession program(root);
  sign_in(program);
  ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
  const std::string act =
      sqlite3_value(db, "SELECT act_id FROM prj_results WHERE project_id=1 LIMIT 1");
  ASSERT_FALSE(act.empty());
  ASSERT_EQ(program.error_of("create_scratch_project",
                             R"({"input":{"code":"S-1","name":"ملحق","client":null,)"
                             R"("start":46000,"target":null}})"),
            "ok");
  const std::string raw = "A1\u202E0 \u2069x";
  const std::string shown = R"(A1\u202E0 \u2069x)";
  const std::string value = json_quoted(raw);
  // Made once under the value, so that the second time is refused as taken.
  struct Case {
    const char* cmd;
    std::string args;
    std::string error;
  };
  const Case taken[] = {
      {"create_project", testing::villa_project_args(raw),
       "رقم المشروع " + shown + " مستخدم من قبل"},
      {"save_baseline", R"({"projectId":1,"name":)" + value + "}",
       "يوجد Baseline بالاسم «" + shown + "» بالفعل"},
      {"calendar_copy", R"({"sourceId":1,"name":)" + value + "}",
       "يوجد تقويم بالاسم «" + shown + "» بالفعل"},
      {"wbs_add", R"({"projectId":2,"parent":null,"name":"الأساسات","code":)" + value + "}",
       "الكود «" + shown + "» مستخدم في نفس المستوى"},
  };
  for (const Case& c : taken) ASSERT_EQ(program.error_of(c.cmd, c.args), "ok") << c.cmd;
  const std::string saved = json_quoted((root / "saved.cvproj").string());
  ASSERT_EQ(program.error_of("save_project_file", R"({"projectId":1,"path":)" + saved + "}"), "ok");
  const std::string node = sqlite3_value(db, "SELECT id FROM prj_wbs WHERE project_id=2");
  ASSERT_FALSE(node.empty());

  const Case cases[] = {
      {"set_duration", R"({"projectId":1,"actId":)" + value + R"(,"dur":4})",
       "النشاط " + shown + " غير موجود في المشروع"},
      {"resize_activity", R"({"projectId":1,"actId":)" + value + R"(,"finish":46100})",
       "النشاط " + shown + " غير موجود في الجدول"},
      {"remove_activity", R"({"projectId":1,"actId":)" + value + "}",
       "النشاط «" + shown + "» غير موجود في المشروع"},
      {"set_relation",
       R"({"projectId":1,"pred":)" + value + R"(,"succ":)" + json_quoted(act) +
           R"(,"kind":"FS","lag":0})",
       "النشاط «" + shown + "» غير موجود في المشروع"},
      {"delete_relation",
       R"({"projectId":1,"pred":)" + value + R"(,"succ":)" + json_quoted(act) + "}",
       "لا توجد علاقة " + shown + " → " + act},
      {"set_actual",
       R"({"projectId":1,"actId":)" + value + R"(,"start":null,"finish":null,"pct":null})",
       "النشاط «" + shown + "» غير موجود في المشروع"},
      {"set_delay",
       R"({"projectId":1,"actId":)" + json_quoted(act) + R"(,"cause":)" + value +
           R"(,"note":null})",
       "سبب تأخير غير معروف: " + shown},
      {"calendar_edit",
       R"({"calendarId":null,"edit":{"op":"kind","key":)" + value + R"(,"enabled":false}})",
       "نوع العطلة «" + shown + "» غير موجود"},
      {"scratch_add_activity",
       R"({"projectId":2,"activity":{"act_id":"Q1","name":"نشاط","wbs_node":)" + node +
           R"(,"dur":1,"act_type":)" + value +
           R"(,"department":null,"notes":null,"cons_start":null}})",
       "نوع نشاط غير معروف: " + shown},
      {"import_project_file",
       R"({"path":)" + saved + R"(,"code":)" + value + R"(,"name":"مستوردة"})",
       "رقم المشروع " + shown + " مستخدم من قبل — اختر رقماً آخر"},
      {"set_act_codes", R"({"projectId":1,"codes":[[)" + value + R"(,"K-1"]]})",
       "النشاط " + shown + " مش موجود في المشروع"},
      {"set_act_codes", R"({"projectId":1,"codes":[[)" + json_quoted(act) + "," + value + "]]}",
       "رقم غير صالح «" + shown + "» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)"},
      {"add_user",
       R"({"username":"eng","displayName":"مهندس","password":"secret-pass","role":)" + value + "}",
       "صلاحية غير معروفة: " + shown},
  };
  for (const auto& list : {std::span<const Case>(cases), std::span<const Case>(taken)}) {
    for (const Case& c : list) {
      SCOPED_TRACE(c.cmd);
      EXPECT_EQ(program.error_of(c.cmd, c.args), c.error);
    }
  }
}

// «فتح مجلد النسخ» on a computer where no program opens folders: xdg-open
// ends at once with a failure (it says so on its error output alone), and
// the user reads it in Arabic with the folder named, its status after.
TEST(FailureTexts, AFolderNoProgramOpensIsSaidInArabic) {
  const fs::path root = platform::fresh_test_dir("no-opener");
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto replies = testing::run_headless(root, {{"PATH", bin.string() + ":/usr/bin:/bin"}},
                                       {R"({"id":"open","cmd":"open_backup_dir","args":{}})"});
  const std::string error = replies.err("open");
  EXPECT_TRUE(error.starts_with("تعذّر فتح \u2066«")) << error;
  EXPECT_NE(error.find("/Orvel/Backups»\u2069 — لا يوجد على هذا الجهاز برنامج يفتحه: "),
            std::string::npos)
      << error;
  EXPECT_TRUE(error.ends_with("exited with status 3")) << error;
  fs::remove_all(root);
}

TEST(FailureTexts, ANameLongerThanACellReachesTheWorkbookCutToWhatTheCellHolds) {
  const fs::path root = platform::fresh_test_dir("long-name");
  const fs::path db = testing::headless_db_path(root);
  {
    testing::HeadlessSession program(root);
    sign_in(program);
    ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
    const std::string act = sqlite3_value(db, "SELECT act_id FROM prj_results LIMIT 1");
    std::string name;
    for (int i = 0; i < 40000; ++i) name += "ب";
    ASSERT_EQ(program.error_of("edit_activity", R"({"projectId":1,"actId":)" + json_quoted(act) +
                                                    R"(,"name":)" + json_quoted(name) +
                                                    R"(,"department":null,"executor":null,)"
                                                    R"("reset":false})"),
              "ok");
    json::Value reply = program.call("export_excel", R"({"projectId":1})");
    const json::Value* ok = reply.find("ok");
    ASSERT_TRUE(ok) << json::write(reply);
    const std::string path = ok->find("path")->as_string();
    const std::string longest = testing::command_output(
        "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])"
        ".worksheets[0]; print(max(len(c.value or '') for c in ws['B']))\" '" +
        path + "'");
    EXPECT_EQ(longest, "32767");
  }
  fs::remove_all(root);
}

// The values a mutation puts in place of a cell.
std::vector<json::Value> spoilers() {
  std::vector<json::Value> out;
  out.emplace_back(1e308);
  out.emplace_back(-1e308);
  out.emplace_back(0.5);
  out.emplace_back();
  out.emplace_back(std::string("نص"));
  out.emplace_back(std::string("2026-01-01"));
  out.emplace_back(static_cast<std::int64_t>(3000000));
  out.emplace_back(static_cast<std::int64_t>(-3000000));
  out.emplace_back(static_cast<std::int64_t>(-1));
  out.emplace_back(static_cast<std::int64_t>(2));
  out.emplace_back(true);
  out.emplace_back(json::Array{});
  out.emplace_back(std::uint64_t{18446744073709551615u});
  out.emplace_back(1e-300);
  return out;
}

// The 300 mutations come in three parts of 100 that run side by side; each
// part draws the whole sequence, so the mutations are the same however the
// parts are cut.
constexpr int kMutations = 300;
constexpr int kMutationParts = 3;

class MutatedProjectFiles : public ::testing::TestWithParam<int> {};

TEST_P(MutatedProjectFiles, EveryRefusalIsArabicAndChangesNoRow) {
  const int first = GetParam() * (kMutations / kMutationParts);
  const int last = first + kMutations / kMutationParts;
  const fs::path root = platform::fresh_test_dir("mutated-files-" + std::to_string(GetParam()));
  const fs::path db = testing::headless_db_path(root);
  {
    testing::HeadlessSession program(root);
    sign_in(program);
    ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
    const fs::path good = root / "good.cvproj";
    ASSERT_EQ(program.error_of("save_project_file",
                               R"({"projectId":1,"path":)" + json_quoted(good.string()) + "}"),
              "ok");
    const json::Value doc = *json::parse(testing::file_bytes(good));
    const std::vector<json::Value> values = spoilers();
    std::mt19937 random(48);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const char* tables[] = {"prj_activities", "prj_relations", "prj_progress", "prj_act_codes"};

    const fs::path file = root / "mutated.cvproj";
    std::string sum = sqlite3_value(db, ".sha3sum");
    int refused = 0;
    for (int n = 0; n < last; ++n) {
      json::Value spoiled = doc;
      const json::Value& value = values[pick(values.size())];
      std::string where;
      if (n % 4 == 0) {
        // A field of the project row.
        json::Value& project = *spoiled.find("project");
        const json::Object& members = project.as_object();
        const std::string key = members[pick(members.size())].key;
        project.set(key, value);
        where = "project." + key;
      } else {
        json::Value* dump = spoiled.find("tables")->find(tables[pick(std::size(tables))]);
        if (!dump) continue;
        json::Array& rows = dump->find("rows")->as_array();
        const json::Array& columns = dump->find("columns")->as_array();
        if (rows.empty()) continue;
        const std::size_t at = pick(columns.size());
        rows[pick(rows.size())].as_array().at(at) = value;
        where = std::string(columns[at].as_string());
      }
      if (n < first) continue;  // another part's
      std::ofstream(file, std::ios::binary) << json::write(spoiled);
      const std::string code = "M-" + std::to_string(n);
      const std::string error =
          program.error_of("import_project_file", R"({"path":)" + json_quoted(file.string()) +
                                                      R"(,"code":")" + code + R"(","name":"م"})");
      if (error == "ok") {
        sum = sqlite3_value(db, ".sha3sum");
        continue;
      }
      ++refused;
      EXPECT_TRUE(starts_arabic(error)) << where << " = " << json::write(value) << ": " << error;
      EXPECT_EQ(sqlite3_value(db, ".sha3sum"), sum) << where << ": " << error;
    }
    EXPECT_GT(refused, 15);
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(FailureTexts, MutatedProjectFiles, ::testing::Range(0, kMutationParts));

}  // namespace
}  // namespace orvel
