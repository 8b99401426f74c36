#include "app/ai/key_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/secret.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "sk-ant-api03-abcdefghijKLMN";  // 27 bytes

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A data folder and a protection key of the test's own.
class AiKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("ai-key");
    dir_ = root_ / "data";
    fs::create_directories(dir_);
    use_profile("config");
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  void use_profile(const std::string& name) {
    ::setenv("XDG_CONFIG_HOME", (root_ / name).c_str(), 1);
  }

  fs::path root_, dir_;
};

TEST_F(AiKeyTest, StoresTheTrimmedKeyProtectedAndPrivate) {
  ASSERT_TRUE(save_ai_key(dir_, " \t" + kKey + "\r\n\u3000"));
  const fs::path file = dir_ / kAiKeyFile;
  EXPECT_EQ(slurp(file).find("sk-ant"), std::string::npos) << "never in clear";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_ai_key(dir_), kKey);
  EXPECT_EQ(ai_key_hint(dir_), "…KLMN");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AiKeyTest, RefusesKeysOfTheWrongFormAndKeepsTheEarlierOne) {
  ASSERT_TRUE(save_ai_key(dir_, kKey));
  std::string before = slurp(dir_ / kAiKeyFile);
  const std::string wrong = "ده مش مفتاح Claude API (بيبدأ بـ sk-ant-)";
  ASSERT_EQ(ai_key_wrong_form_text(), wrong);
  struct Case {
    std::string key;
    bool taken;
  };
  const Case cases[] = {
      {"sk-ant-0123456789abcdef", false},   // 23 bytes
      {"sk-ant-0123456789abcdefg", true},   // 24 bytes
      {"sk-xyz-0123456789abcdefg", false},  // another prefix
      {"SK-ANT-0123456789abcdefg", false},
      {"sk-ant-0123456789 abcdefg", false},       // white space inside
      {"sk-ant-0123456789\u00a0abcdefg", false},  // no-break space
      {"sk-ant-0123456789\rX-Other: 1", false},   // a second header line
      {std::string("sk-ant-0123456789\0abcdefg", 25), false},
      {"sk-ant-0123456789\x7f"
       "abcdefg",
       false},
      {"sk-ant-0123456789\u0090abcdefg", false},  // C1 control
      {"", false},
  };
  for (const Case& c : cases) {
    const Status saved = save_ai_key(dir_, c.key);
    EXPECT_EQ(saved.has_value(), c.taken) << c.key;
    if (saved) {
      before = slurp(dir_ / kAiKeyFile);
      continue;
    }
    EXPECT_EQ(saved.error(), wrong);
    EXPECT_EQ(slurp(dir_ / kAiKeyFile), before) << "the earlier key stays: " << c.key;
  }
}

TEST_F(AiKeyTest, HintTakesWholeCharacters) {
  EXPECT_EQ(ai_key_hint_of("sk-ant-0123456789abcdefg"), "…defg");
  EXPECT_EQ(ai_key_hint_of("sk-ant-0123456789abcdeمفتاح"), "…فتاح");
  EXPECT_EQ(ai_key_hint_of("sk-ant-0123456789abcd€𝄞x"), "…d€𝄞x");
  EXPECT_EQ(ai_key_hint_of("ab"), "…ab");
  ASSERT_TRUE(save_ai_key(dir_, "sk-ant-0123456789abcdeمفتاح"));
  EXPECT_EQ(ai_key_hint(dir_), "…فتاح");
}

TEST_F(AiKeyTest, MissingForeignAndDamagedKeys) {
  EXPECT_EQ(load_ai_key(dir_).error(), kAiKeyMissing);
  EXPECT_EQ(ai_key_hint(dir_), std::nullopt);
  EXPECT_TRUE(delete_ai_key(dir_)) << "no key file is no error";

  ASSERT_TRUE(save_ai_key(dir_, kKey));
  use_profile("another-user");
  EXPECT_EQ(load_ai_key(dir_).error(), platform::kUnprotectFailed);
  EXPECT_EQ(ai_key_hint(dir_), std::nullopt);

  // Protected bytes that are not UTF-8.
  auto sealed = platform::protect_secret("sk-ant-\xff\xfe");
  ASSERT_TRUE(sealed);
  std::ofstream(dir_ / kAiKeyFile, std::ios::binary | std::ios::trunc) << *sealed;
  EXPECT_EQ(load_ai_key(dir_).error(), kAiKeyDamaged);

  // A folder where the file should be cannot be read.
  fs::remove(dir_ / kAiKeyFile);
  fs::create_directory(dir_ / kAiKeyFile);
  EXPECT_EQ(load_ai_key(dir_).error(), kAiKeyMissing);
  EXPECT_FALSE(delete_ai_key(dir_)) << "the system's text for a failed removal";
}

TEST_F(AiKeyTest, ClearRemovesTheKey) {
  ASSERT_TRUE(save_ai_key(dir_, kKey));
  EXPECT_TRUE(delete_ai_key(dir_));
  EXPECT_FALSE(fs::exists(dir_ / kAiKeyFile));
  EXPECT_EQ(ai_key_hint(dir_), std::nullopt);
}

TEST_F(AiKeyTest, FailedWriteKeepsTheEarlierKey) {
  ASSERT_TRUE(save_ai_key(dir_, kKey));
  // Files may grow to 16 bytes only for a moment: the new key's write fails
  // half-way (as on a full disk), whoever runs the test.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status saved = save_ai_key(dir_, "sk-ant-0123456789abcdefgh");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  EXPECT_EQ(load_ai_key(dir_), kKey);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvel
