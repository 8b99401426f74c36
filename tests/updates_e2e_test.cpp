// Offline updates through the headless program: an update folder holding a
// forged package, one of another kind and garbage; all refused with their
// reasons, nothing found, nothing installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/update/reset_file.h"
#include "app/update/signer_testing.h"
#include "app/update/update_check.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/json/write.h"
#include "headless_session.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(UpdatesE2E, ForgedOtherKindAndGarbageAreRefusedAndNothingInstalls) {
  const fs::path root = platform::fresh_test_dir("updates-e2e");
  const fs::path updates = root / "updates";
  fs::create_directories(updates);
  // Signed, but not with the maker's key.
  testing::TestSigner forger;
  const std::string manifest = json::to_text(
      UpdateManifest{"update", "9.0.0", "2026-01-15", "setup.exe", std::string(64, '0'), 1, ""});
  std::ofstream(updates / "forged.cvupdate") << forger.file(kUpdateFormat, manifest);
  std::ofstream(updates / "reset.cvupdate") << forger.file(kAdminResetFormat, manifest);
  std::ofstream(updates / "garbage.CvUpdate") << "\x01\x02 not a package";
  std::ofstream(updates / "notes.txt") << "ignored";
  std::ofstream(updates / "setup.exe") << "x";

  auto r = testing::run_headless(
      root, {{"ORVEL_UPDATE_DIR", updates.string()}},
      {R"({"id":"check","cmd":"check_update"})", R"({"id":"install","cmd":"install_update"})",
       R"({"id":"after","cmd":"check_update","args":{}})"});
  ASSERT_EQ(r.exit_status, 0);
  const json::Value* check = r.ok("check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->find("current")->as_string(), "0.1.0");
  EXPECT_EQ(check->find("dir")->as_string(), updates.string());
  EXPECT_TRUE(check->find("found")->is_null());
  std::vector<std::string> rejected;
  for (const json::Value& v : check->find("rejected")->as_array()) {
    rejected.push_back(v.as_string());
  }
  std::sort(rejected.begin(), rejected.end());
  EXPECT_EQ(rejected, (std::vector<std::string>{
                          "forged.cvupdate: توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)",
                          "garbage.CvUpdate: هذا ليس ملف تحديث من أورفل",
                          "reset.cvupdate: هذا ليس ملف تحديث من أورفل",
                      }));
  EXPECT_EQ(r.err("install"), "لا يوجد تحديث صالح في المجلد");
  EXPECT_TRUE(r.ok("after"));  // the program is still running
  EXPECT_TRUE(fs::is_empty(root / "tmp"));

  // Without the variable the fixed folder is searched and never created.
  r = testing::run_headless(root, {}, {R"({"id":"check","cmd":"check_update"})"});
  ASSERT_TRUE(r.ok("check"));
  EXPECT_EQ(r.ok("check")->find("dir")->as_string(), kDefaultUpdateDir);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
