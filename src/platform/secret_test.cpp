/*
 * Runs protect_secret and unprotect_secret against a key file in a fresh test folder, with a
 * made-up machine id, so the user's own key is not touched. The tests protect a value, then vary
 * the scope, the bytes or the key file and expect the fixed error texts. The last test instead
 * checks how the scope is derived from the environment.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

namespace fs = std::filesystem;

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_dir("secret");
    // The config folders are not made here, so the first protect call has to create them along
    // with the key.
    scope_.key_file = root_ / "config" / "com.corvantis.planner" / kProtectKeyFile;
    scope_.machine.fill(0x11);
    // This must be the real uid: read_key refuses a key file whose owner differs from the scope's
    // uid.
    scope_.uid = static_cast<std::uint32_t>(::getuid());
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // If stat fails, the zeroed struct makes the result 0, which matches none of the modes
    // expected by the tests.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  fs::path root_;
  SecretScope scope_;
};

TEST_F(SecretTest, RoundTripsAndCreatesAPrivateKeyFileOnce) {
  // The explicit length of 16 (10 + 1 + 5) keeps the zero byte and what follows it; without it the
  // string would end at "device-key".
  auto a = protect_secret(scope_, std::string("device-key\0bytes", 16));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(mode_of(scope_.key_file), 0600u);
  EXPECT_EQ(mode_of(scope_.key_file.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(scope_.key_file), 32u);
  EXPECT_EQ(unprotect_secret(scope_, *a), std::string("device-key\0bytes", 16));

  auto b = protect_secret(scope_, std::string("device-key\0bytes", 16));
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);  // fresh nonce, same key file
  EXPECT_EQ(unprotect_secret(scope_, *a), unprotect_secret(scope_, *b));

  auto empty = protect_secret(scope_, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect_secret(scope_, *empty), "");
}

TEST_F(SecretTest, ForeignOrChangedValuesFailWithTheUnprotectText) {
  auto sealed = protect_secret(scope_, "secret");
  ASSERT_TRUE(sealed);

  SecretScope other_machine = scope_;
  // The key file still passes its checks with this scope, so only the machine id bound into the
  // value makes opening fail.
  other_machine.machine[0] = 0x12;
  SecretScope other_user = scope_;
  other_user.uid += 1;
  std::string changed = *sealed;
  // The middle byte lies past the format byte, so the value passes that check and is refused by
  // the authenticated decryption.
  changed[changed.size() / 2] ^= 0x40;

  EXPECT_EQ(unprotect_secret(other_machine, *sealed).error(), kUnprotectFailed);
  // Another uid owns no such file here: the key itself is refused.
  EXPECT_EQ(unprotect_secret(other_user, *sealed).error(), kUnprotectFailed);
  EXPECT_EQ(unprotect_secret(scope_, changed).error(), kUnprotectFailed);
  EXPECT_EQ(unprotect_secret(scope_, "").error(), kUnprotectFailed);
  EXPECT_EQ(unprotect_secret(scope_, sealed->substr(0, 20)).error(), kUnprotectFailed);

  // A new key file (the old one lost) opens nothing protected before.
  fs::remove(scope_.key_file);
  ASSERT_TRUE(protect_secret(scope_, "x"));
  EXPECT_EQ(unprotect_secret(scope_, *sealed).error(), kUnprotectFailed);
}

TEST_F(SecretTest, UnprotectNeverCreatesAKeyAndAReadableKeyIsRefused) {
  // The leading format byte takes this made-up value past the first check, so the call gets as far
  // as looking for the key.
  EXPECT_EQ(unprotect_secret(scope_, std::string(1, '\x01') + std::string(60, 'x')).error(),
            kUnprotectFailed);
  EXPECT_FALSE(fs::exists(scope_.key_file));

  ASSERT_TRUE(protect_secret(scope_, "x"));
  // Turns 0600 into 0640; the group bit is enough for read_key to refuse the file, and
  // protect_secret then fails because the file exists.
  fs::permissions(scope_.key_file, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(protect_secret(scope_, "x").error(), kProtectFailed);
  EXPECT_EQ(mode_of(scope_.key_file), 0640u);  // left for the user to look at, not replaced
}

TEST_F(SecretTest, CurrentScopeFollowsTheConfigFolder) {
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1), 0);
  auto scope = current_secret_scope();
  ::unsetenv("XDG_CONFIG_HOME");
  if (!scope) GTEST_SKIP() << scope.error();  // no machine id in this container
  EXPECT_EQ(scope->key_file, root_ / "xdg" / "com.corvantis.planner" / kProtectKeyFile);
  EXPECT_EQ(scope->uid, static_cast<std::uint32_t>(::getuid()));
}

}  // namespace
}  // namespace orvel::platform
