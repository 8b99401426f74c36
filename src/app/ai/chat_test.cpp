#include "app/ai/chat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ai/key_store.h"
#include "core/json/parse.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(AiEndpoint, TakesHttpsAnywhereAndPlainHttpOnlyOnThisComputer) {
  struct Case {
    std::string base;
    std::string url;  // empty: refused
    std::string host;
  };
  const Case cases[] = {
      {"https://api.anthropic.com", "https://api.anthropic.com/v1/messages", "api.anthropic.com"},
      {"https://gw.example.com:8443/ai//", "https://gw.example.com:8443/ai/v1/messages",
       "gw.example.com"},
      {"http://127.0.0.1:4711", "http://127.0.0.1:4711/v1/messages", "127.0.0.1"},
      {"http://127.8.9.10/", "http://127.8.9.10/v1/messages", "127.8.9.10"},
      {"http://LocalHost:80", "http://LocalHost:80/v1/messages", "LocalHost"},
      {"http://[::1]:9/", "http://[::1]:9/v1/messages", "[::1]"},
      {"http://192.168.1.5:8080", "", "192.168.1.5"},
      {"http://127.0.0.1.example.com", "", "127.0.0.1.example.com"},
      {"http://127.0.0.256", "", "127.0.0.256"},
      {"http://127.0.0.1@example.com/", "", "127.0.0.1@example.com"},
      {"http://localhost?x=1", "", "localhost?x=1"},
      {"ftp://127.0.0.1", "", "ftp://127.0.0.1"},
      {"https://", "", ""},
  };
  for (const Case& c : cases) {
    auto e = ai_endpoint(c.base);
    if (c.url.empty()) {
      ASSERT_FALSE(e) << c.base;
      EXPECT_TRUE(e.error().starts_with(std::string(kAiNoConnection) + c.host + ": "))
          << c.base << " → " << e.error();
    } else {
      ASSERT_TRUE(e) << c.base << ": " << e.error();
      EXPECT_EQ(e->url, c.url);
      EXPECT_EQ(e->host, c.host);
      EXPECT_EQ(e->https, c.base.starts_with("https"));
    }
  }
}

TEST(AiRequest, ReadsLikeTheJsonReader) {
  struct Case {
    std::string text;
    bool model;
    bool fallbacks;
  };
  const Case cases[] = {
      {R"({"model":"m","fallbacks":null})", true, true},
      {R"( {"x":[1,{"y":"\u0645"}],"model":"m"} )", true, false},
      {R"({"model":"m","model":5})", false, false},
      {R"({"model":5,"model":"m"})", true, false},
      {R"({"fallbacks":"default"})", false, true},
      {R"({"m":{"model":"nested"}})", false, false},
      {R"(["model"])", false, false},
      {R"("model")", false, false},
      {"{}", false, false},
  };
  for (const Case& c : cases) {
    auto shape = read_ai_request(c.text);
    ASSERT_TRUE(shape) << c.text << ": " << shape.error();
    EXPECT_EQ(shape->model, c.model) << c.text;
    EXPECT_EQ(shape->fallbacks, c.fallbacks) << c.text;
  }
  // Whatever the whole reader refuses is refused with its description.
  std::string deep(200, '[');
  const std::vector<std::string> refused = {"",
                                            "{",
                                            "{\"model\":}",
                                            "{\"model\":\"m\"} x",
                                            "[1,]",
                                            "{\"a\":tru}",
                                            "{\"a\":\"\\ud800\"}",
                                            "{\"a\":\"\x01\"}",
                                            "{\"a\":\"\xff\"}",
                                            "{\"a\":01}",
                                            deep,
                                            "{\"a\":" + deep};
  for (const std::string& bad : refused) {
    auto parsed = json::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    auto shape = read_ai_request(bad);
    ASSERT_FALSE(shape) << bad;
    EXPECT_EQ(shape.error(), "طلب غلط: " + parsed.error()) << bad;
  }
}

TEST(AiStatusText, ChoosesTheMessageByStatus) {
  const std::string json_error = R"({"type":"error","error":{"type":"x","message":"لا يسمح"}})";
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {401, json_error, "المفتاح مرفوض (401) — اتأكد إنه صح ولسه شغال"},
      {403, json_error, "الحساب مش مسموحله بالطلب ده (403): لا يسمح"},
      {403, "plain words", "الحساب مش مسموحله بالطلب ده (403): plain words"},
      {403, "", "الحساب مش مسموحله بالطلب ده (403): "},
      {403, R"({"error":{"message":7}})",
       R"(الحساب مش مسموحله بالطلب ده (403): {"error":{"message":7}})"},
      {413, json_error, "اللوحات كبيرة على طلب واحد (413) — قلّل عدد الصفحات"},
      {429, "", "حد الاستخدام اتجاوز (429) — استنى دقيقة وجرّب تاني"},
      {500, json_error, "سيرفر Claude فيه مشكلة دلوقتي (500) — جرّب كمان شوية"},
      {503, "down", "سيرفر Claude فيه مشكلة دلوقتي (503) — جرّب كمان شوية"},
      {599, "", "سيرفر Claude فيه مشكلة دلوقتي (599) — جرّب كمان شوية"},
      {404, json_error, "خطأ من Claude API (404): لا يسمح"},
      {400, "bad", "خطأ من Claude API (400): bad"},
      {600, "", "خطأ من Claude API (600): "},
  };
  for (const Case& c : cases) EXPECT_EQ(ai_status_text(c.status, c.body), c.text) << c.status;
}

TEST(AiStatusText, CutsALongDetailToWholeCharacters) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "خطأ";
  const std::string text = ai_status_text(404, body);
  const std::string head = "خطأ من Claude API (404): ";
  ASSERT_TRUE(text.starts_with(head));
  EXPECT_EQ(text.size() - head.size(), 500u * 2) << "500 two-byte characters";
}

TEST(AiKeyInText, IsReplacedByItsHint) {
  const std::string key = "sk-ant-0123456789abcdefgh";
  EXPECT_EQ(without_key("no key here", key), "no key here");
  EXPECT_EQ(without_key("bad key " + key + " and " + key + "!", key), "bad key …efgh and …efgh!");
}

// Failures that end a request before anything is sent.
class ChatRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("chat");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Nothing listens there: a request that got as far would fail differently.
    ::setenv(kAiBaseUrlVariable, "http://127.0.0.1:9", 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv(kAiBaseUrlVariable);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(ChatRequestTest, KeyFirstThenTheRequestsForm) {
  EXPECT_EQ(send_chat_request(root_, "not json").error(), kAiKeyMissing);
  ASSERT_TRUE(save_ai_key(root_, "sk-ant-0123456789abcdefgh"));
  EXPECT_EQ(send_chat_request(root_, "{").error(),
            "طلب غلط: EOF while parsing an object at line 1 column 1");
  for (const char* body : {"{}", R"({"model":7})", R"(["model"])", R"({"model":null})"})
    EXPECT_EQ(send_chat_request(root_, body).error(), "طلب غلط: مفيش model") << body;
  const auto sent = send_chat_request(root_, R"({"model":"m"})");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("مفيش اتصال بالإنترنت أو بـ 127.0.0.1: ")) << sent.error();
  EXPECT_EQ(sent.error().find("sk-ant"), std::string::npos);
}

}  // namespace
}  // namespace orvel
