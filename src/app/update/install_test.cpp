/*
 * Exercises the installation against a temporary folder tree and, apart from that, the real
 * process start and exit. The InstallUpdateTest cases run install_update_with with a fake start
 * that records what it was given and a fake exit that counts its calls, while signing, scanning,
 * copying and auditing are real. ProgramInstallEnv runs a small shell script and a forked child
 * instead, and InstallScope checks the scope rule from a table.
 */
#include "app/update/install.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cmd/commands_testing.h"
#include "app/update/signer_testing.h"
#include "app/update/update_check.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "platform/fake_shell.h"
#include "platform/test_dir.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string sha256_hex(const std::string& bytes) {
  std::uint8_t out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_lower(std::span<const std::uint8_t>(out, sizeof out));
}

// What the installer start saw.
struct Started {
  std::string program;
  std::vector<std::string> args;
  std::string content;    // the file it was given, read at the moment of the start
  fs::perms folder_mode;  // of the folder holding it
};

// Sets up version 1.0.0 of the program, installed outside the home folder, with an empty update
// folder. Tests offer packages and change env_ or start_result_ before calling
// install_update_with.
class InstallUpdateTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    root_ = platform::fresh_test_dir("install");
    fs::create_directories(root_ / "updates");
    fs::create_directories(root_ / "tmp");
    env_.update_dir = root_ / "updates";
    env_.key = signer_.public_key;
    env_.current_version = "1.0.0";
    env_.temp_root = root_ / "tmp";
    env_.program_path = "/opt/orvel/bin/orvel";
    env_.home = "/home/user";
    // File content and folder mode are read during the call, so they show what the installer would
    // meet at its start and not what is left afterwards. start_result_ is read at each call, which
    // lets a test switch to failure halfway.
    env_.start = [this](const std::string& program, const std::vector<std::string>& args) {
      fs::path p(program);
      started_.push_back({program, args, slurp(p), fs::status(p.parent_path()).permissions()});
      return start_result_;
    };
    env_.exit_soon = [this] { ++exits_; };
  }
  void TearDown() override { fs::remove_all(root_); }

  // Puts a signed package into the update folder. Every version shares the name setup.exe, so a
  // later offer with other content leaves the earlier manifest in place but no longer matching its
  // installer.
  void offer(const std::string& version, const std::string& content) {
    std::ofstream(env_.update_dir / "setup.exe", std::ios::binary) << content;
    // Digest and size come from the same content that was written, so the package is valid until a
    // test changes setup.exe.
    UpdateManifest m{"update",       version, "2026-01-15", "setup.exe", sha256_hex(content),
                     content.size(), ""};
    std::ofstream(env_.update_dir / ("v" + version + ".cvupdate"))
        << signer_.file(kUpdateFormat, json::to_text(m));
  }

  // A row comes back with its columns joined by "|", as in "<user id>|app|1.4.0|1.0.0": new
  // version as the entity id, old version as the details.
  std::string audit_rows() {
    auto db = state_->db.lock();
    EXPECT_TRUE(db);
    return testing_edits::rows(
        **db, "SELECT user_id,entity,entity_id,details FROM audit_log WHERE action='self_update'");
  }

  fs::path root_;
  orvel::testing::TestSigner signer_;
  InstallEnv env_;
  std::vector<Started> started_;
  Status start_result_ = ok();
  int exits_ = 0;
};

TEST_F(InstallUpdateTest, StartsTheVerifiedPrivateCopyThenExits) {
  offer("1.4.0", "#!/bin/sh\necho new version\n");
  auto v = install_update_with(*state_, env_);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, "1.4.0");
  ASSERT_EQ(started_.size(), 1u);
  const Started& s = started_[0];
  const fs::path copy(s.program);
  EXPECT_EQ(copy.filename(), "Orvel_update_1.4.0.exe");
  // Two levels up, because the private folder lies between the copy and temp_root.
  EXPECT_EQ(copy.parent_path().parent_path(), env_.temp_root);
  EXPECT_EQ(s.folder_mode & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(s.content, "#!/bin/sh\necho new version\n");
  // The program path under /opt is outside /home/user, hence the scope for all users.
  EXPECT_EQ(s.args, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/AllUsers"}));
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(fs::exists(copy));  // left for the running installer
  EXPECT_EQ(audit_rows(), std::to_string(admin_.id) + "|app|1.4.0|1.0.0");

  // Again for the same version: a fresh private folder, per-user scope.
  env_.program_path = "/home/user/.local/bin/orvel";
  // The package is still on offer, since env_.current_version stays at 1.0.0 whatever was started
  // before.
  ASSERT_TRUE(install_update_with(*state_, env_));
  EXPECT_NE(fs::path(started_[1].program).parent_path(), copy.parent_path());
  EXPECT_EQ(started_[1].args.back(), "/CurrentUser");
}

TEST_F(InstallUpdateTest, WithoutSignInNothingIsAuditedAndTheUpdateGoesOn) {
  // With nobody signed in, current_user fails and the audit block is passed over.
  ASSERT_TRUE(logout(*state_));
  offer("2.0.0", "bytes");
  ASSERT_TRUE(install_update_with(*state_, env_));
  EXPECT_EQ(audit_rows(), "");
  EXPECT_EQ(exits_, 1);
}

TEST_F(InstallUpdateTest, RefusalsStartNothing) {
  // Nothing in the folder; an older package; an installer swapped after the
  // check was made.
  EXPECT_EQ(install_update_with(*state_, env_).error(), kNoValidUpdate);
  // Correctly signed and matching its installer, so the version below 1.0.0 is the reason for the
  // refusal.
  offer("0.9.0", "old");
  EXPECT_EQ(install_update_with(*state_, env_).error(), kNoValidUpdate);
  offer("3.0.0", "genuine");
  // "swapped" is as long as "genuine", seven bytes, so the size still fits and the digest has to
  // tell them apart. The scan already refuses the package, which is why the error is
  // kNoValidUpdate and not kInstallerChanged.
  std::ofstream(env_.update_dir / "setup.exe") << "swapped";
  EXPECT_EQ(install_update_with(*state_, env_).error(), kNoValidUpdate);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(audit_rows(), "");

  // A start that fails leaves the program running; the audit entry stays.
  offer("3.0.0", "genuine");
  // The package was offered again just before, which restored the genuine setup.exe, so this run
  // gets as far as the start.
  start_result_ = fail("Permission denied");
  EXPECT_EQ(install_update_with(*state_, env_).error(),
            std::string(kInstallerStartFailed) + "Permission denied");
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(audit_rows(), std::to_string(admin_.id) + "|app|3.0.0|1.0.0");

  // No private folder can be made.
  env_.temp_root = root_ / "no-such-folder";
  // The scan still succeeds here; the failure comes from the missing parent folder, and the
  // platform's text follows the fixed prefix.
  EXPECT_EQ(install_update_with(*state_, env_).error(),
            std::string(kInstallerPrepareFailed) +
                "الملف أو المجلد غير موجود: No such file or directory");
}

// The program's own start and exit: the copy runs with its arguments, and
// the process ends with exit code 0 after the delay.
TEST(ProgramInstallEnv, StartsWithArgumentsAndExitsZeroAfterTheDelay) {
  const fs::path dir = platform::fresh_test_dir("install");
  const fs::path script = dir / "Orvel_update_9.9.9.exe";
  // Renaming makes args.txt appear complete, so the wait below cannot end on a half-written file.
  // The temporary stream closes with this statement, which matters because Linux refuses to
  // execute a file still open for writing.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \""
                        << (dir / "args.txt").string() << ".part\"\nmv \""
                        << (dir / "args.txt").string() << ".part\" \""
                        << (dir / "args.txt").string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  platform::FakeShell shell;
  platform::FakeOpener opener;
  AppHandle app(shell, opener, {});
  InstallEnv env = program_install_env(app);
  EXPECT_EQ(env.update_dir, update_dir());
  ASSERT_TRUE(env.start(script.string(), {"/P", "/UPDATE", "/R", "/AllUsers"}));
  // The script writes its arguments under another name and then renames them.
  EXPECT_TRUE(testing_support::wait_until([&] { return fs::exists(dir / "args.txt"); }));
  EXPECT_EQ(slurp(dir / "args.txt"), "/P\n/UPDATE\n/R\n/AllUsers\n");
  // A missing program has to show up as a failed start, since install_update_with would otherwise
  // go on to end the program.
  EXPECT_FALSE(env.start((dir / "missing.exe").string(), {}));

  const auto before = std::chrono::steady_clock::now();
  // The exit ends its whole process, so it is tried in a child. A fork carries over only the
  // calling thread; the delay thread is created afterwards, in the child itself.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    env.exit_soon();
    // Far longer than the 800 ms of kExitDelay. If the exit never came, code 7 would fail the
    // check below and keep the child from running on into the rest of the tests.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The clock was read before the fork, so the time measured includes the whole delay. Only the
  // lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(waited, kExitDelay);
  fs::remove_all(dir);
}

TEST(InstallScope, ProgramInsideHomeByComponents) {
  // The rows cover a trailing slash on the home folder, a folder name that merely begins like it,
  // and an unknown program, an unknown home and a relative home, which all fall back to
  // "/AllUsers".
  struct Case {
    const char* program;
    std::optional<std::string> home;
    const char* scope;
  } cases[] = {
      {"/home/user/.local/bin/orvel", "/home/user", "/CurrentUser"},
      {"/home/user/.local/bin/orvel", "/home/user/", "/CurrentUser"},
      {"/home/username/bin/orvel", "/home/user", "/AllUsers"},
      {"/usr/bin/orvel", "/home/user", "/AllUsers"},
      {"/home/user/bin/orvel", std::nullopt, "/AllUsers"},
      {"", "/home/user", "/AllUsers"},
      {"/home/user/bin/orvel", "relative", "/AllUsers"},
  };
  for (const Case& c : cases) EXPECT_EQ(install_scope(c.program, c.home), c.scope) << c.program;
}

}  // namespace
}  // namespace orvel::testing_support
