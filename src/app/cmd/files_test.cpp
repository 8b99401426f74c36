/*
 * Checks reading and replacing project files, the encoding and file name rules of the exports, and
 * the commands that set and clear activity codes. The file tests work on real files in fresh
 * folders, which they remove at the end. The encoding test changes the process environment and
 * unsets its variables afterwards. The code test makes the audit insert fail on purpose, to show
 * that a change and its audit row are stored together or not at all.
 */
#include "app/cmd/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/cmd/codes.h"
#include "app/cmd/commands_testing.h"
#include "app/cmd/exports.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Pins the limit from both sides: 52,428,800 bytes are read and one byte more is refused.
TEST(ProjectFileText, OnlyBoundedRegularUtf8Files) {
  const fs::path dir = platform::fresh_test_dir("files");
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  const std::string exact = write("exact", std::string(52'428'800, ' '));
  // A refusal would become an empty text here and fail on its size.
  EXPECT_EQ(read_project_file_text(exact).value_or("").size(), 52'428'800u);
  fs::remove(exact);
  const std::string over = write("over", std::string(52'428'801, ' '));
  const std::string fifo = (dir / "fifo").string();
  // Opening a FIFO for reading normally waits for a writer, so a reader that did not guard against
  // that would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In "caf\xE9" the last byte opens a three-byte UTF-8 sequence that never continues, so the text
  // is invalid. /dev/zero has no end, so it has to be refused by its kind.
  const std::pair<std::string, std::string> cases[] = {
      {over, "الملف كبير جداً — ليس ملف مشروع أورفل"},
      {write("latin", "caf\xE9"), "الملف ليس ملف مشروع أورفل (.cvproj)"},
      {(dir / "missing").string(), "تعذّرت قراءة الملف: No such file or directory"},
      {dir.string(), "تعذّرت قراءة الملف: Is a directory"},
      {fifo, "تعذّرت قراءة الملف: Not a regular file"},
      {"/dev/zero", "تعذّرت قراءة الملف: Not a regular file"},
  };
  for (const auto& [path, error] : cases)
    EXPECT_EQ(error_of(read_project_file_text(path)), error) << path;
  EXPECT_EQ(read_project_file_text(write("ok", "{\"a\":\"ب\"}")).value_or(""), "{\"a\":\"ب\"}");
  fs::remove_all(dir);
}

TEST(ProjectFileText, ReplacingKeepsTheOldFileWhenWritingFails) {
  const fs::path dir = platform::fresh_test_dir("replace");
  const std::string path = (dir / "p.cvproj").string();
  ASSERT_TRUE(write_file_replacing(path, "old"));
  ASSERT_TRUE(write_file_replacing(path, "new"));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::owner_read);
  // The parent folder is missing, and the error puts an Arabic cause before the system's own
  // words.
  EXPECT_EQ(error_of(write_file_replacing((dir / "no/such/p").string(), "x")),
            "الملف أو المجلد غير موجود: No such file or directory");
  // A folder standing where the file goes: the rename fails, nothing is left behind.
  fs::create_directories(dir / "taken");
  // With a folder inside it, "taken" is not empty, so it can be neither replaced by a rename nor
  // removed as an empty folder.
  fs::create_directories(dir / "taken/inner");
  EXPECT_FALSE(write_file_replacing((dir / "taken").string(), "x"));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  // The one regular file is p.cvproj; a part file left behind by the failed write would make it
  // two.
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

TEST(Exports, EncodingChoiceAndFileNames) {
  // An empty string stands for an unset variable. The row with LC_ALL "C" and a UTF-8 LANG shows
  // that the first value wins, and the last row that "UTF-8" is not the choice "utf8" and falls
  // through to the locale.
  struct Case {
    const char* choice;
    const char* lc_all;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"utf8", "C", "C", true},
      {"1256", "C.UTF-8", "", false},
      {"auto", "", "ar_KW.UTF-8", true},
      {"auto", "ar_KW.utf8@x", "C", true},
      {"auto", "C", "ar_KW.UTF-8", false},
      {"", "", "ar_KW.CP1256", false},
      {"UTF-8", "", "", false},
  };
  // All three variables are set on each pass, so neither the machine's locale nor the row before
  // can affect the result.
  for (const Case& c : cases) {
    ::setenv("LC_ALL", c.lc_all, 1);
    ::setenv("LC_CTYPE", "", 1);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(xer_encoding_is_utf8(c.choice), c.utf8)
        << c.choice << " " << c.lc_all << " " << c.lang;
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  ::unsetenv("LANG");
  EXPECT_EQ(export_file_path("/d", "V_1.xlsx").value_or(""), "/d/V_1.xlsx");
  // The length 3 keeps the NUL inside the last name; without it the string would be a plain "a".
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
    EXPECT_EQ(error_of(export_file_path("/d", bad)), "اسم ملف التصدير غير صالح");
}

class CodeCommands : public testing_support::CommandsTest {};

TEST_F(CodeCommands, ChangeAndAuditAreOneStep) {
  const std::int64_t id = new_project();
  auto stored = set_act_codes(*state_, id, {{"A", "K-1"}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1u);
  EXPECT_EQ(act_codes(*state_, id).value_or(std::map<std::string, std::string>{}),
            (std::map<std::string, std::string>{{"A", "K-1"}}));
  // Codes that differ only in letter case count as duplicates.
  EXPECT_EQ(error_of(set_act_codes(*state_, id, {{"A", "x-1"}, {"B", "X-1"}})), "الرقم X-1 متكرر");
  {
    // The block gives the lock back before the commands below take it themselves.
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    // Aborts only audit rows whose action begins with "renumber", so both the set and the clear
    // fail at their audit step.
    ASSERT_TRUE(
        (*db)->exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log WHEN NEW.action "
                    "LIKE 'renumber%' BEGIN SELECT RAISE(ABORT,'audit refused'); END"));
  }
  EXPECT_EQ(error_of(set_act_codes(*state_, id, {{"B", "K-2"}})), "audit refused");
  EXPECT_EQ(error_of(clear_act_codes(*state_, id)), "audit refused");
  // K-1 is still there and B has no code, so both refused commands were rolled back whole.
  EXPECT_EQ(act_codes(*state_, id).value_or(std::map<std::string, std::string>{}),
            (std::map<std::string, std::string>{{"A", "K-1"}}));
  {
    auto db = state_->db.lock();
    ASSERT_TRUE((*db)->exec("DROP TRIGGER no_audit"));
  }
  // The fallback 9 differs from the expected count, so an error cannot pass as one code cleared.
  EXPECT_EQ(clear_act_codes(*state_, id).value_or(9), 1u);
  sign_in_new("viewer", "viewer");
  EXPECT_TRUE(act_codes(*state_, id));
  // Even an empty change is refused, so the role matters whether or not there is anything to
  // store.
  EXPECT_EQ(error_of(set_act_codes(*state_, id, {})), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(error_of(clear_act_codes(*state_, id)), "هذه الصلاحية غير متاحة لحسابك");
}

}  // namespace
}  // namespace orvel
