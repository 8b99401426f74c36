/*
 * Exercises the package scan on real files in a temporary folder. The fixture writes an installer,
 * describes it in a manifest with its true digest and size, signs that and scans with the matching
 * public key, so a test can spoil one property and read the exact refusal. Files stay between the
 * steps of a test, and writing a name again replaces its content. The last test parses versions
 * without a folder.
 */
#include "app/update/update_check.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/reset_file.h"
#include "app/update/signer_testing.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/text.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::TestSigner;

// SHA-256 computed apart from the code under test.
std::string sha256_hex(const std::string& bytes) {
  std::uint8_t out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_lower(std::span<const std::uint8_t>(out, sizeof out));
}

class UpdateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = platform::fresh_test_dir("updates"); }
  void TearDown() override { fs::remove_all(dir_); }

  // An installer in the folder and a manifest that describes it.
  UpdateManifest installer(const std::string& version, const std::string& setup = "setup.exe",
                           const std::string& content = "installer bytes") {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // scan reads them.
    std::ofstream(dir_ / setup, std::ios::binary) << content;
    return UpdateManifest{"update",       version,  "2026-01-15", setup, sha256_hex(content),
                          content.size(), "ملاحظات"};
  }

  // FORMAT can differ so that a test can sign with the right key but for another purpose.
  void package(const std::string& file, const UpdateManifest& m,
               std::string_view format = kUpdateFormat) {
    write(file, signer_.file(format, json::to_text(m)));
  }

  void write(const std::string& file, const std::string& text) {
    std::ofstream(dir_ / file, std::ios::binary) << text;
  }

  // The default is older than every version packaged here, so a package is passed over for its age
  // only where a test names a later CURRENT.
  FoundUpdate find(const std::string& current = "1.0.0") {
    return find_update(dir_, current, signer_.public_key);
  }

  fs::path dir_;
  TestSigner signer_;
};

TEST_F(UpdateFolderTest, AcceptsAGenuineNewerPackage) {
  UpdateManifest m = installer("1.2.0");
  package("orvel-1.2.0.cvupdate", m);
  FoundUpdate f = find();
  ASSERT_TRUE(f.found);
  // Compared as JSON text, which shows a difference in any field written there.
  EXPECT_EQ(json::to_text(*f.found), json::to_text(m));
  EXPECT_TRUE(f.rejected.empty());
  // A package for this version or an older one is neither found nor refused,
  // and its installer is not looked at.
  EXPECT_FALSE(find("1.2.0").found);
  EXPECT_TRUE(find("1.2.0").rejected.empty());
  // With the installer gone, 1.3.0 still refuses nothing, since 1.2.0 is older; for 1.0.0 the
  // package is a candidate and the missing file is reported.
  fs::remove(dir_ / "setup.exe");
  EXPECT_TRUE(find("1.3.0").rejected.empty());
  EXPECT_EQ(find("1.0.0").rejected,
            std::vector<std::string>{"orvel-1.2.0.cvupdate: ملف المثبّت «setup.exe» غير موجود في "
                                     "المجلد"});
}

// As text "1.10.0" sorts before "1.2.0"; as numbers 10 beats 2. The upper-case extension counts,
// while the .txt file, which would win with 9.0.0, is neither found nor refused.
TEST_F(UpdateFolderTest, NewestWinsByNumberNotByText) {
  package("a.cvupdate", installer("1.2.0", "a.exe"));
  package("b.CVUPDATE", installer("1.10.0", "b.exe"));
  package("c.cvupdate.txt", installer("9.0.0", "c.exe"));
  FoundUpdate f = find();
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.found->version, "1.10.0");
  EXPECT_TRUE(f.rejected.empty());
}

TEST_F(UpdateFolderTest, InstallerMustMatchSizeAndDigest) {
  UpdateManifest m = installer("2.0.0");
  // Changed before signing, so the signature holds and only the comparison of digests is tested.
  std::transform(m.sha256.begin(), m.sha256.end(), m.sha256.begin(), ::toupper);
  package("up.cvupdate", m);
  ASSERT_TRUE(find().found);  // upper-case digits match
  // Same 15 bytes in length, last letter changed: the size agrees and only the digest can tell.
  // The returned manifest is dropped, so the package still describes the old bytes.
  installer("2.0.0", "setup.exe", "installer bytez");
  EXPECT_EQ(find().rejected,
            std::vector<std::string>{"up.cvupdate: ملف المثبّت «setup.exe» لا يطابق ملف التحديث "
                                     "(تالف أو مُعدَّل)"});
  m = installer("2.0.0");
  // The digest is right again and the size is one too many, so the size must be compared as well.
  m.size += 1;
  package("up.cvupdate", m);
  EXPECT_EQ(find().rejected.size(), 1u);
  // An installer that is a FIFO is not waited on.
  m = installer("2.0.0");
  // mkfifo fails on a name that exists, so the regular file goes first.
  fs::remove(dir_ / "setup.exe");
  ASSERT_EQ(::mkfifo((dir_ / "setup.exe").c_str(), 0600), 0);
  package("up.cvupdate", m);
  EXPECT_EQ(find().rejected,
            std::vector<std::string>{"up.cvupdate: ملف المثبّت «setup.exe» غير موجود في المجلد"});
}

TEST_F(UpdateFolderTest, PackagesRefusedWithTheirReasons) {
  struct Case {
    std::string name;
    std::function<void(UpdateManifest&)> change;
    std::string reason;
  } cases[] = {
      {"traversal", [](UpdateManifest& m) { m.setup = "..\\x.exe"; },
       std::string(kUpdateBadSetupName)},
      {"subfolder", [](UpdateManifest& m) { m.setup = "sub/x.exe"; },
       std::string(kUpdateBadSetupName)},
      {"drive", [](UpdateManifest& m) { m.setup = "C:x.exe"; }, std::string(kUpdateBadSetupName)},
      {"not exe", [](UpdateManifest& m) { m.setup = "x.msi"; }, std::string(kUpdateBadSetupName)},
      {"no name", [](UpdateManifest& m) { m.setup = ""; }, std::string(kUpdateBadSetupName)},
      {"dots", [](UpdateManifest& m) { m.setup = "a..b.exe"; }, std::string(kUpdateBadSetupName)},
      {"kind", [](UpdateManifest& m) { m.kind = "Update"; }, std::string(kUpdateInvalid)},
      {"two parts", [](UpdateManifest& m) { m.version = "2.0"; }, std::string(kUpdateInvalid)},
      {"date", [](UpdateManifest& m) { m.released = "2026-02-30"; },
       "تاريخ غير صحيح: «2026-02-30» (الصيغة المطلوبة YYYY-MM-DD)"},
  };
  // Each round overwrites the same installer and package, so exactly one refusal is expected. The
  // change comes before signing, which makes the reason come from the manifest's rules and not
  // from the signature.
  for (const Case& c : cases) {
    UpdateManifest m = installer("3.0.0");
    c.change(m);
    package("p.cvupdate", m);
    FoundUpdate f = find();
    EXPECT_FALSE(f.found) << c.name;
    EXPECT_EQ(f.rejected, std::vector<std::string>{"p.cvupdate: " + c.reason}) << c.name;
  }
  // Setup.EXE and a date without leading zeros are fine.
  UpdateManifest m = installer("3.0.0", "Setup.EXE");
  m.released = "2026-2-3";
  package("p.cvupdate", m);
  EXPECT_TRUE(find().found);
}

TEST_F(UpdateFolderTest, ForgedOtherAndUnreadableFiles) {
  UpdateManifest m = installer("4.0.0");
  // A second key signs the same valid manifest in the right format, leaving the signature as the
  // only fault.
  TestSigner other;
  write("forged.cvupdate", other.file(kUpdateFormat, json::to_text(m)));
  package("reset.cvupdate", m, kAdminResetFormat);
  write("garbage.cvupdate", "not json");
  // Properly signed, but most of the manifest's fields are absent.
  write("manifest.cvupdate", signer_.file(kUpdateFormat, R"({"kind":"update"})"));
  write("latin.cvupdate", "\xff\xfe");
  // One byte over the limit; the expected reason shows that the size is judged before the content.
  write("huge.cvupdate", std::string(kUpdatePackageMaxBytes + 1, ' '));
  // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.cvupdate").c_str(), 0600), 0);
  FoundUpdate f = find();
  EXPECT_FALSE(f.found);
  std::vector<std::string> got = f.rejected;
  // A folder is listed in no fixed order and refusals follow the listing, so they are sorted
  // before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "fifo.cvupdate: Not a regular file",
                     "forged.cvupdate: " + std::string(kUpdateBadSignature),
                     "garbage.cvupdate: " + std::string(kNotAnUpdateFile),
                     "huge.cvupdate: File too large",
                     "latin.cvupdate: stream did not contain valid UTF-8",
                     "manifest.cvupdate: " + std::string(kNotAnUpdateFile),
                     "reset.cvupdate: " + std::string(kNotAnUpdateFile),
                 }));
}

TEST_F(UpdateFolderTest, MissingFolderAndTheProgramsOwnCheck) {
  // A folder that does not exist gives an empty result, not a failure.
  EXPECT_FALSE(find_update(dir_ / "none", "1.0.0", signer_.public_key).found);
  ::setenv("ORVEL_UPDATE_DIR", dir_.c_str(), 1);
  UpdateCheck check = scan_for_update();
  EXPECT_EQ(check.dir, dir_.string());
  // Written out here, so it has to change together with the program's version.
  EXPECT_EQ(check.current, "0.1.0");
  ::unsetenv("ORVEL_UPDATE_DIR");
  // The folder is looked up on each call: with the variable gone, the default is back.
  EXPECT_EQ(scan_for_update().dir, kDefaultUpdateDir);
  // The built-in key decodes.
  EXPECT_TRUE(parse_public_key_hex(hex_lower(load_update_public_key())));
}

TEST(UpdateVersion, Parsing) {
  using V = std::array<std::uint64_t, 3>;
  EXPECT_EQ(parse_version("1.10.0"), (V{1, 10, 0}));
  EXPECT_EQ(parse_version(" +1.2.+3\n"), (V{1, 2, 3}));
  // The largest 64-bit value fits; one more is among the refused texts below.
  EXPECT_EQ(parse_version("18446744073709551615.0.0"), (V{18446744073709551615ull, 0, 0}));
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-beta", "1..3", "", "18446744073709551616.0.0",
                          "1.-2.3", "1. 2.3", "a.b.c"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  // Arrays compare element by element: 1 equals 1, then 10 is greater than 9.
  EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.3"));
}

}  // namespace
}  // namespace orvel
