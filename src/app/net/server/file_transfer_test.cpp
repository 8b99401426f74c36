/*
 * Exercises the main device's transfer code on real files under a test's own root: upload names,
 * cleaning, the rule for "path" arguments and downloads. Refusals are mostly compared by their
 * exact text. Ownership reaches the code in two ways: read_download takes the session's set as an
 * argument, while prepare_file_args and check_office_path depend on a living SessionFilesScope.
 * The router test also installs a path guard and has to take it out again.
 */
#include "app/net/server/file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>

#include "app/dispatch/glue.h"
#include "app/dispatch/router.h"
#include "app/net/wire/file_commands.h"
#include "app/net/wire/net_testing.h"
#include "core/json/parse.h"
#include "core/text.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;
using testing_support::NetTest;

class FileTransferTest : public NetTest {
 protected:
  fs::path tmp() const { return root_ / "data/com.corvantis.planner/net_tmp"; }
  // Makes the parent folders first, so a file can lie in the transfer folder before any transfer
  // call has created it. The stream is a temporary, closed at the end of its statement.
  fs::path file(const fs::path& p, std::string_view text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }
};

// Each target is really uploaded and the stored name taken apart. A name that can't be used does
// not fail the upload; the file is stored as "file".
TEST_F(FileTransferTest, UploadNamesComeFromTheQueryOrAreFile) {
  struct Case {
    std::string target;
    std::string suffix;
  };
  // In the second case the first name gives a.db, and 6262, which would read as bb, is passed
  // over. The name with ".." is replaced whole, while the one with a colon and a star loses only
  // those characters.
  const Case cases[] = {
      {"/rpc/upload?name=" + hex_lower(std::string("تقرير.xlsx")), "_تقرير.xlsx"},
      {"/rpc/upload?x=1&name=" + hex_lower(std::string("a.db")) + "&name=6262", "_a.db"},
      {"/rpc/upload", "_file"},
      {"/rpc/upload?name=616", "_file"},  // odd length
      {"/rpc/upload?name=zz", "_file"},   // not hexadecimal
      {"/rpc/upload?name=ff", "_file"},   // not UTF-8
      {"/rpc/upload?name=" + hex_lower(std::string("..\\x.cvproj")), "_file"},
      {"/rpc/upload?name=" + hex_lower(std::string("a:b*.txt")), "_ab.txt"},
  };
  for (const Case& c : cases) {
    auto stored = store_upload(c.target, "bytes");
    ASSERT_TRUE(stored) << stored.error();
    const fs::path p(*stored);
    EXPECT_EQ(p.parent_path(), tmp()) << c.target;
    const std::string name = p.filename().string();
    // 128 random bits keep a name from being guessed.
    EXPECT_EQ(name.size(), 32 + c.suffix.size()) << name;
    EXPECT_TRUE(name.ends_with(c.suffix)) << c.target << " -> " << name;
    EXPECT_TRUE(hex_decode(name.substr(0, 32))) << name;
    // The commands that keep a file's name keep the one the user gave it.
    EXPECT_EQ(given_file_name(*stored), c.suffix.substr(1)) << name;
  }
  // A name the file system takes fits the transfer name too, however long
  // its letters are in bytes: cut at a character boundary before its ending,
  // and read back as the name the user gave, cut the same way.
  auto arabic = [](std::size_t letters) {
    // The letter takes two bytes in UTF-8, so limits counted in characters and in bytes part ways.
    std::string name;
    for (std::size_t i = 0; i < letters; ++i) name += "م";
    return name;
  };
  const std::string ending = ".cvproj";
  struct Long {
    std::string name;
    std::string kept;  // the name as the transfer keeps it
  };
  // The random part and its underscore take 33 of the 255 bytes, leaving 222. With 108 letters and
  // the 7-byte ending a name has 223 bytes, so the letters get 215, which hold 107 whole ones.
  // With 124 letters it has 131 characters: the cut to 120 takes the ending away, and 222 bytes
  // then hold 111 letters. In the last case 3 letters and the dot take 7 bytes, and 107 letters
  // fit in the other 215.
  const Long longs[] = {
      {arabic(107) + ending, arabic(107) + ending},  // 33 + 221 bytes: fits
      {arabic(108) + ending, arabic(107) + ending},
      {arabic(112) + ending, arabic(107) + ending},
      {arabic(124) + ending, arabic(111)},     // past 120 characters the ending went first
      {"x" + arabic(124), "x" + arabic(110)},  // no ending: the end is cut, whole letters
      {std::string(130, 'a'), std::string(120, 'a')},
      {arabic(3) + "." + arabic(117), arabic(3) + "." + arabic(107)},  // no sane ending
  };
  for (const Long& c : longs) {
    auto stored = store_upload("/rpc/upload?name=" + hex_lower(c.name), "bytes");
    ASSERT_TRUE(stored) << stored.error();
    const std::string name = fs::path(*stored).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(given_file_name(*stored), c.kept) << c.name;
    EXPECT_EQ(fit_transfer_name(c.name), c.kept);
  }
  // Only a transfer file loses its random part: a file of this computer
  // keeps its whole name, however it looks.
  const std::string hex32 = std::string(32, 'a');
  // The paths miss the pattern in different ways: outside the folder, in a folder below it, with
  // capital digits, or with 4 digits in place of 32.
  for (const fs::path& own :
       {root_ / (hex32 + "_plan.dxf"), tmp() / "sub" / (hex32 + "_plan.dxf"),
        tmp() / (std::string(32, 'A') + "_plan.dxf"), tmp() / "1234_plan.dxf"})
    EXPECT_EQ(given_file_name(file(own).string()), own.filename().string()) << own;
}

// The limit is 24 hours, so 25 and 23 hours fall on either side of it. Neither name has the 32
// digits, so age decides and not the shape of the name.
TEST_F(FileTransferTest, OldTransferFilesAreCleanedOnUse) {
  const fs::path old = file(tmp() / "00000000_old.txt");
  const fs::path recent = file(tmp() / "00000000_recent.txt");
  const auto now = fs::file_time_type::clock::now();
  // Set after the files are written, since writing would bring the time back to now.
  fs::last_write_time(old, now - std::chrono::hours(25));
  fs::last_write_time(recent, now - std::chrono::hours(23));
  ASSERT_TRUE(store_upload("/rpc/upload", ""));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
}

TEST_F(FileTransferTest, FileArgumentsByKind) {
  const fs::path uploaded = file(tmp() / "12345678_a.cvproj");
  const fs::path elsewhere = file(root_ / "elsewhere.cvproj");
  auto args = [](std::string text) { return json::parse(text).value(); };
  const std::string refused(kFileMustComeFromYou);

  // prepare_file_args rewrites the argument in place: afterwards "path" holds the new file's full
  // path, whose name ends in the text that followed "@tmp:".
  json::Value save = args(R"({"projectId":1,"path":"@tmp:مشروع.cvproj"})");
  auto made = prepare_file_args("save_project_file", save);
  ASSERT_TRUE(made) << made.error();
  const fs::path target(save.find("path")->as_string());
  EXPECT_EQ(*made, target.string()) << "the session is told of the file it will own";
  EXPECT_EQ(target.parent_path(), tmp());
  EXPECT_TRUE(target.filename().string().ends_with("_مشروع.cvproj"));
  json::Value plain_save = args(R"({"projectId":1,"path":"/tmp/x.cvproj"})");
  EXPECT_EQ(prepare_file_args("save_project_file", plain_save).error(), refused);

  // A transfer file passes only for the session that owns it.
  json::Value up = args(R"({"path":")" + uploaded.string() + "\"}");
  EXPECT_EQ(prepare_file_args("open_project_file", up).error(), refused);
  // The scope is given a reference to this set, so the set is declared first and outlives it. The
  // scope then lives to the end of the test, so later refusals can't come from a lack of owned
  // files.
  const std::set<std::string> owned{canonical_text(uploaded)};
  SessionFilesScope own(owned);
  // Empty means success here: the file already exists, so none was made for the session to own.
  EXPECT_EQ(prepare_file_args("open_project_file", up), "");
  const fs::path not_owned = file(tmp() / "87654321_b.cvproj");
  json::Value others = args(R"({"path":")" + not_owned.string() + "\"}");
  EXPECT_EQ(prepare_file_args("open_project_file", others).error(), refused);
  json::Value outside = args(R"({"path":")" + elsewhere.string() + "\"}");
  EXPECT_EQ(prepare_file_args("open_project_file", outside).error(), refused);
  // As text this begins with the transfer folder, but ".." leads out of it, so comparing only the
  // beginning would let it in. The file is created next so that the refusal can't be put down to a
  // missing file.
  json::Value climbing = args(R"({"path":")" + (tmp() / ".." / "corvantis.db").string() + "\"}");
  file(root_ / "data/com.corvantis.planner/corvantis.db");
  EXPECT_EQ(prepare_file_args("open_project_file", climbing).error(), refused);
  json::Value none = json::Value::object();
  EXPECT_EQ(prepare_file_args("open_project_file", none).error(), refused);
  json::Value export_args = args(R"({"projectId":1,"encoding":"auto","today":1})");
  EXPECT_TRUE(prepare_file_args("export_xer", export_args));
  json::Value not_object = args("[1]");
  EXPECT_TRUE(prepare_file_args("list_projects", not_object));
}

// Being in the right folder is not enough: the transfer folder and the export folder each hold one
// file that passes and a neighbour that is refused.
TEST_F(FileTransferTest, DownloadsOnlyThisSessionsFiles) {
  const fs::path transfer = file(tmp() / "12345678_out.ohx", "transfer");
  const fs::path others_transfer = file(tmp() / "87654321_backup.db", "another session's");
  const fs::path exported = file(root_ / "Documents/Orvel/V-1.xer", "export");
  const fs::path other_export = file(root_ / "Documents/Orvel/V-2.xer", "other");
  const fs::path database = file(root_ / "data/com.corvantis.planner/corvantis.db", "db");
  const std::set<std::string> allowed{canonical_text(exported), canonical_text(transfer)};
  auto request = [](const fs::path& p) { return R"({"path":")" + p.string() + "\"}"; };
  EXPECT_EQ(read_download(request(transfer), allowed), "transfer");
  EXPECT_EQ(read_download(request(exported), allowed), "export");
  EXPECT_EQ(read_download(request(others_transfer), allowed).error(), "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(read_download(request(other_export), allowed).error(), "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(read_download(request(database), allowed).error(), "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(read_download(request(root_ / "missing"), allowed).error(),
            "الملف مش موجود على الجهاز الرئيسي");
  EXPECT_EQ(read_download("{}", allowed).error(), "مفيش مسار");
  // A file of up to 120 MiB goes down whole; a larger one the linked computer
  // could not read whole is refused in words, not sent cut short.
  const fs::path big = tmp() / "12345678_big.db";
  std::ofstream(big).close();
  // 125,829,120 bytes must pass and 125,829,121 must not: the limit itself is allowed.
  for (const std::uint64_t size : {kTransferFileMax, kTransferFileMax + 1}) {
    fs::resize_file(big, size);  // sparse: no disk is used
    // The file is owned in both rounds, so only its size is left as a ground for refusal.
    const std::set<std::string> its_own{canonical_text(big)};
    auto read = read_download(request(big), its_own);
    if (size == kTransferFileMax) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->size(), size);
    } else {
      ASSERT_FALSE(read) << "a file over the limit went down";
      EXPECT_EQ(read.error(),
                "الملف أكبر من 120 ميجا ومش هينفع يتنقل على الشبكة — افتحه من على الجهاز "
                "الرئيسي نفسه");
    }
  }
  EXPECT_EQ(read_download(R"({"path":5})", allowed).error(), "مفيش مسار");
  EXPECT_FALSE(read_download("not json", allowed));
}

// A command of another area that reads a file named by "path".
Result<std::string> read_named(std::string path) { return path; }
// And one that writes there.
Result<std::string> save_project_file_body(std::int64_t, std::optional<std::string> path) {
  return path.value_or("");
}

// The texts that end each row name the JSON keys of the command's parameters. The command bodies
// only hand the path back, so a success shows that the guard let the call through, with no file
// read or written.
TEST_F(FileTransferTest, TheRouterChecksEveryPathArgumentByItsKey) {
  static constexpr CommandRow kRows[] = {
      command<&read_named>("import_project_file", kOffice, kSync, kReads, "path"),
      command<&save_project_file_body>("save_project_file", kOffice, kSync, kReads, "projectId",
                                       "path"),
  };
  set_remote_path_guard(&check_office_path);
  const fs::path uploaded = file(tmp() / "12345678_a.cvproj");
  const std::set<std::string> owned{canonical_text(uploaded)};
  // An optional lets reset() end the scope in the middle of the test; it is built in place because
  // the scope can't be copied.
  std::optional<SessionFilesScope> own(std::in_place, owned);
  const RouteContext ctx{app_.get(), state_};
  auto route = [&](std::string_view name, std::string args) {
    return route_remote_command(ctx, name, json::parse(args).value(), kRows);
  };
  const std::string database = (root_ / "data/com.corvantis.planner/corvantis.db").string();
  EXPECT_EQ(route("import_project_file", R"({"path":")" + database + "\"}").error(),
            kFileMustComeFromYou);
  // These words are the guard's own, so a missing path is refused by the guard and not as a
  // missing argument.
  EXPECT_EQ(route("import_project_file", "{}").error(), kFileMustComeFromYou);
  EXPECT_TRUE(route("import_project_file", R"({"path":")" + uploaded.string() + "\"}"));
  own.reset();  // without the session's files, its upload is no longer its own
  EXPECT_EQ(route("import_project_file", R"({"path":")" + uploaded.string() + "\"}").error(),
            kFileMustComeFromYou);
  // Save and export commands write where prepare_file_args has put them.
  EXPECT_TRUE(route("save_project_file", R"({"projectId":1,"path":"/anywhere"})"));
  // With the guard gone the database path goes through, which shows that the refusals above came
  // from the guard and not from the command. Clearing it also keeps it from staying set after this
  // test.
  set_remote_path_guard(nullptr);
  EXPECT_TRUE(route("import_project_file", R"({"path":")" + database + "\"}"));
}

TEST(FileCommands, TheTableIsExactAndNamesAreMadeSafe) {
  auto entry = file_command_entry("villa_model_export");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, FileKind::Save);
  EXPECT_EQ(entry->default_name, "villa_model.json");
  // Names are matched whole: a capital letter or a trailing space finds nothing.
  EXPECT_FALSE(file_command_entry("Villa_model_export"));
  EXPECT_FALSE(file_command_entry("villa_model_export "));
  EXPECT_EQ(file_command_entry("export_xer")->kind, FileKind::Export);
  EXPECT_EQ(file_command_entry("drawings_open")->extension, "pdf;*.png;*.jpg;*.jpeg");
  EXPECT_EQ(file_command_entry("hasr_send")->default_name, "أورفل.ohx");
  // Adds one for each name found, so a name missing from the table brings the sum below 13. An
  // entry beyond these would not change it.
  int count = 0;
  for (const char* n :
       {"hasr_open", "hasr_send", "export_xer", "export_msp", "export_excel", "drawings_open",
        "backup_to_file", "consultant_open", "villa_model_read", "villa_model_import",
        "open_project_file", "save_project_file", "villa_model_export"})
    count += file_command_entry(n).has_value();
  EXPECT_EQ(count, 13);

  // A name with ".." in it is given up whole, as is one of blanks or one with nothing left once
  // its forbidden characters are out. Outer spaces stay when something else stands between them.
  EXPECT_EQ(safe_download_name("a..b.xer"), "file");
  EXPECT_EQ(safe_download_name("  "), "file");
  EXPECT_EQ(safe_download_name("://"), "file");
  EXPECT_EQ(safe_download_name("a:b*c.xer"), "abc.xer");
  EXPECT_EQ(safe_download_name(" x "), " x ");
  EXPECT_EQ(safe_download_name(std::string(130, 'n')), std::string(120, 'n'));
}

}  // namespace
}  // namespace orvel::net
