/*
 * Tests the search for the converter and the conversion itself, with small shell scripts standing
 * in for the real program. The fixture gives each test fresh folders and points PATH at its own
 * script folder, so a test first writes a script there and then lets converter() find it through
 * the real search. The scripts leave traces, such as their arguments or a child's process id,
 * which the tests read back from files.
 */
#include "app/dxf/dwg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/wait_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty text, which the test of the hanging converter takes
// as a process that is gone.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of its statement. Linux refuses to run a file that
// is still open for writing, so the script must be closed before a test starts it.
void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

// A stand-in converter on PATH for the length of one test.
class DwgConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("dwg");
    bin_ = root_ / "bin";
    tmp_ = root_ / "tmp";
    fs::create_directories(bin_);
    fs::create_directories(tmp_);
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    ::setenv("PATH", ("relative:" + bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Records its arguments, then copies in.dwg to the output folder as in.dxf.
  void install_copying_converter() {
    write_script(bin_ / "ODAFileConverter", "for a in \"$@\"; do echo \"$a\"; done > \"" +
                                                (root_ / "args.txt").string() +
                                                "\"\n"
                                                "cp \"$1/$7\" \"$2/in.dxf\"\n");
  }

  // EXPECT does not stop the test, so without a converter the caller goes on with empty fields and
  // fails at the start of the process.
  DwgConverter converter() {
    auto c = find_dwg_converter();
    EXPECT_TRUE(c);
    return c.value_or(DwgConverter{});
  }

  std::string drawing(const std::string& name) {
    fs::path p = root_ / name;
    // Not real DWG data: the copying script passes it on unchanged, so the same bytes are expected
    // in the DXF.
    std::ofstream(p) << "0\nEOF\n";
    return p.string();
  }

  fs::path root_, bin_, tmp_;
  std::string old_path_;
};

TEST_F(DwgConversionTest, FindsOnlyAnExecutableOnAnAbsolutePathEntry) {
  // PATH also holds /usr/bin and /bin, so this expects no converter installed in either.
  EXPECT_FALSE(find_dwg_converter());
  std::ofstream(bin_ / "ODAFileConverter") << "#!/bin/sh\n";
  EXPECT_FALSE(find_dwg_converter());  // not executable
  fs::permissions(bin_ / "ODAFileConverter", fs::perms::owner_all);
  auto found = find_dwg_converter();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->label, "ODA");
  EXPECT_EQ(found->exe, (bin_ / "ODAFileConverter").string());
}

TEST_F(DwgConversionTest, ConvertsInAPrivateFolderWithTheSevenArguments) {
  install_copying_converter();
  auto done = convert_dwg_to_dxf(drawing("Villa A.dwg"), converter(), tmp_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->work_dir.parent_path(), tmp_);
  EXPECT_TRUE(done->work_dir.filename().string().starts_with("orvel_dwg_"));
  EXPECT_EQ(fs::status(done->work_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(done->dxf, done->work_dir / "Villa A.dxf");
  EXPECT_EQ(slurp(done->dxf), "0\nEOF\n");
  EXPECT_FALSE(fs::exists(done->work_dir / "in.dxf"));
  const std::string w = done->work_dir.string();
  // One argument per line, in the order the converter expects: input folder, output folder,
  // version, format, two flags and the file name. The drawing's own name does not appear, because
  // the converter sees only the copy.
  EXPECT_EQ(slurp(root_ / "args.txt"), w + "\n" + w + "/oda_out\nACAD2018\nDXF\n0\n1\nin.dwg\n");
  // A second conversion gets its own folder; a drawing called "in" keeps its
  // result where the converter left it.
  auto other = convert_dwg_to_dxf(drawing("in.dwg"), converter(), tmp_);
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->work_dir, done->work_dir);
  EXPECT_EQ(other->dxf, other->work_dir / "in.dxf");
  // The only dot is in first place, so the whole name is the stem and ".dxf" is added to it.
  auto no_stem = convert_dwg_to_dxf(drawing(".dwg"), converter(), tmp_);
  ASSERT_TRUE(no_stem) << no_stem.error();
  EXPECT_EQ(no_stem->dxf.filename(), ".dwg.dxf");
}

TEST_F(DwgConversionTest, Failures) {
  write_script(bin_ / "ODAFileConverter", "exit 3\n");
  const std::string dwg = drawing("plan.dwg");
  EXPECT_EQ(convert_dwg_to_dxf(dwg, converter(), tmp_).error(), "التحويل بـ ODA ما طلّعش ملف DXF");
  // The failed conversion's folder stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()), 1);

  // The script that exits with 3 is still installed, but the copy fails before it would be
  // started.
  auto missing = convert_dwg_to_dxf((root_ / "none.dwg").string(), converter(), tmp_);
  EXPECT_EQ(missing.error(), std::string(kDwgCopyFailed) + "No such file or directory");
  // /dev/zero never ends, so the copy has to refuse it by its type instead of reading it through.
  fs::create_symlink("/dev/zero", root_ / "zero.dwg");
  EXPECT_EQ(convert_dwg_to_dxf((root_ / "zero.dwg").string(), converter(), tmp_).error(),
            std::string(kDwgCopyFailed) + "Not a regular file");

  DwgConverter gone{"ODA", (bin_ / "gone").string()};
  EXPECT_EQ(convert_dwg_to_dxf(dwg, gone, tmp_).error(),
            std::string(kOdaStartFailed) + "No such file or directory");
}

TEST_F(DwgConversionTest, AHangingConverterIsKilledWithWhatItStarted) {
  // The stand-in starts a child of its own and both wait forever.
  const fs::path pid_file = root_ / "child.pid";
  // $! is the process id of the sleep just started, and wait keeps the shell itself alive beside
  // it.
  write_script(bin_ / "ODAFileConverter",
               "sleep 1000 &\necho $! > \"" + pid_file.string() + "\"\nwait\n");
  // The limit has to leave the script time to write the child's id, which is read right after this
  // call.
  auto r = convert_dwg_to_dxf(drawing("plan.dwg"), converter(), tmp_, 300ms);
  EXPECT_EQ(r.error(), kOdaTooLong);
  const pid_t child = std::stoi(slurp(pid_file));
  // The orphaned sleeper was killed with the group (it may linger as a
  // zombie until its new parent reaps it).
  const bool gone = testing_support::wait_until([&] {
    const std::string stat = slurp("/proc/" + std::to_string(child) + "/stat");
    // The state letter follows the program name in parentheses, so ") Z " marks a zombie.
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  });
  EXPECT_TRUE(gone);
  // When the check has failed, the sleeper is ended here so that it does not outlive the test run.
  if (!gone) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace orvel
