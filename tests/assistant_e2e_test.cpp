// The assistant through the headless program against a stand-in for the
// model service (tests/fixtures/ai_stub.py on 127.0.0.1): the key stored
// protected and shown as a hint, the request sent byte for byte with the
// service's headers, every status's message, a reply too long, a closed
// port, a key file copied to another user, and a viewer's rights.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessSession;
using testing_support::Child;

const std::string kKey = "sk-ant-api03-Zm9vYmFy-test-wxyz";
const char kAdmin[] = R"({"username":"admin","displayName":"المدير","password":"secret-pass"})";
const char kReply[] =
    R"({"content":[{"type":"text","text":"أهلاً — الرد"}],"stop_reason":"end_turn"})";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string quoted(const std::string& text) { return json::write(json::Value(text)); }
std::string body_args(const std::string& body) { return R"({"body":)" + quoted(body) + "}"; }

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

std::string ok_text(const json::Value& reply) {
  const json::Value* ok = reply.find("ok");
  if (!ok) return "(error) " + json::write(reply);
  return ok->is_string() ? ok->as_string() : json::write(*ok);
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class AssistantE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("assistant-e2e");
    seen_ = root_ / "seen";
    fs::create_directories(seen_);
    for (const char* profile : {"one/run", "two/run"}) fs::create_directories(root_ / profile);
    // Each profile keeps its protection key under its own HOME.
    ::unsetenv("XDG_CONFIG_HOME");
    stub_.emplace(
        std::vector<std::string>{"/usr/bin/python3", std::string(ORVEL_FIXTURES) + "/ai_stub.py",
                                 seen_.string()},
        std::map<std::string, std::string>{});
    auto port = stub_->read_line(std::chrono::seconds(30));
    ASSERT_TRUE(port) << "the stub did not start: " << stub_->all_stderr();
    base_ = "http://127.0.0.1:" + *port;
    ::setenv("ORVEL_AI_BASE_URL", base_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORVEL_AI_BASE_URL");
    stub_.reset();
    fs::remove_all(root_);
  }
  // The requests the stub has received.
  int received() const {
    int n = 0;
    while (fs::exists(seen_ / (std::to_string(n + 1) + ".body"))) ++n;
    return n;
  }
  json::Value request(int n) const {
    auto v = json::parse(slurp(seen_ / (std::to_string(n) + ".json")));
    EXPECT_TRUE(v) << "request " << n;
    return v ? std::move(*v) : json::Value();
  }
  // The stub's headers of request N whose names begin with a lower-case
  // letter (those the program names itself), in the order sent.
  std::string own_headers(int n) const {
    std::string out;
    const json::Value seen = request(n);
    for (const json::Value& h : seen.find("headers")->as_array()) {
      const std::string& name = h.as_array()[0].as_string();
      if (name[0] >= 'a' && name[0] <= 'z') out += name + ": " + h.as_array()[1].as_string() + "\n";
    }
    return out;
  }

  fs::path root_, seen_;
  std::optional<Child> stub_;
  std::string base_;
};

TEST_F(AssistantE2E, KeyRequestsAndEveryMessage) {
  HeadlessSession app(root_ / "one");
  ASSERT_EQ(ok_text(app.call("create_admin", kAdmin)),
            R"({"id":1,"username":"admin","display_name":"المدير","role":"admin"})");
  EXPECT_EQ(ok_text(app.call("ai_key_status", "{}")), "null");
  // No key: refused before the request is looked at.
  EXPECT_EQ(app.error_of("ai_call", body_args("not json")),
            "مفيش مفتاح Claude API — حطّه الأول من شاشة الاستيراد");

  EXPECT_EQ(ok_text(app.call("ai_key_set", R"({"key":)" + quoted("  " + kKey + "\n") + "}")),
            "…wxyz");
  EXPECT_EQ(app.error_of("ai_key_set", R"({"key":"sk-ant-short"})"),
            "ده مش مفتاح Claude API (بيبدأ بـ sk-ant-)");
  EXPECT_EQ(app.error_of("ai_key_set", R"({"key":"sk-ant-0123456789abcdef\r\nX: 1"})"),
            "ده مش مفتاح Claude API (بيبدأ بـ sk-ant-)");
  EXPECT_EQ(ok_text(app.call("ai_key_status", "{}")), "…wxyz");
  const fs::path key_file = root_ / "one/data/com.corvantis.planner/ai_key.bin";
  EXPECT_EQ(slurp(key_file).find("sk-ant"), std::string::npos) << "never in clear";
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Sent as it came, spacing and escapes included, with the service's headers.
  const std::string body =
      "{ \"model\" : \"echo\",\"max_tokens\":4000, \"fallbacks\":\"default\",\n"
      " \"messages\":[{\"role\":\"user\",\"content\":\"سلام \\u00e9 \\\"x\\\"\"}] }";
  EXPECT_EQ(ok_text(app.call("ai_call", body_args(body))), kReply);
  ASSERT_EQ(received(), 1);
  EXPECT_EQ(slurp(seen_ / "1.body"), body);
  EXPECT_EQ(text_of(request(1), "path"), "/v1/messages");
  EXPECT_EQ(own_headers(1), "content-type: application/json\nx-api-key: " + kKey +
                                "\nanthropic-version: 2026-10-21\n"
                                "anthropic-beta: server-side-fallback-2026-07-01\n");
  EXPECT_EQ(ok_text(app.call("ai_call", body_args(R"({"model":"echo"})"))), kReply);
  EXPECT_EQ(own_headers(2), "content-type: application/json\nx-api-key: " + kKey +
                                "\nanthropic-version: 2026-10-21\n")
      << "no beta header without \"fallbacks\"";
  EXPECT_EQ(ok_text(app.call("ai_call", body_args(R"({"model":"echo","fallbacks":null})"))),
            kReply);
  EXPECT_NE(own_headers(3).find("anthropic-beta: server-side-fallback-2026-07-01"),
            std::string::npos);

  struct Case {
    std::string model;
    std::string text;
  };
  const Case cases[] = {
      {"s401-json", "المفتاح مرفوض (401) — اتأكد إنه صح ولسه شغال"},
      {"s403-json", "الحساب مش مسموحله بالطلب ده (403): السبب 403"},
      {"s403-plain", "الحساب مش مسموحله بالطلب ده (403): plain reason 403"},
      {"s403-empty", "الحساب مش مسموحله بالطلب ده (403): "},
      {"s413-json", "اللوحات كبيرة على طلب واحد (413) — قلّل عدد الصفحات"},
      {"s429-json", "حد الاستخدام اتجاوز (429) — استنى دقيقة وجرّب تاني"},
      {"s503-json", "سيرفر Claude فيه مشكلة دلوقتي (503) — جرّب كمان شوية"},
      {"s500-plain", "سيرفر Claude فيه مشكلة دلوقتي (500) — جرّب كمان شوية"},
      {"s404-json", "خطأ من Claude API (404): السبب 404"},
      {"s400-plain", "خطأ من Claude API (400): plain reason 400"},
      {"leak", "خطأ من Claude API (400): bad key …wxyz"},
      {"big", "رد Claude أكبر من 10 ميجا"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.error_of("ai_call", body_args(R"({"model":")" + c.model + R"("})")), c.text)
        << c.model;
  }
  // A redirect is not followed: the key would go along.
  EXPECT_EQ(ok_text(app.call("ai_call", body_args(R"({"model":"redirect"})"))), "moved");
  const int sent = received();
  EXPECT_EQ(sent, 3 + static_cast<int>(std::size(cases)) + 1);
  for (const char* bad : {"{}", R"({"model":7})", R"(["model"])"}) {
    EXPECT_EQ(app.error_of("ai_call", body_args(bad)), "طلب غلط: مفيش model") << bad;
  }
  EXPECT_TRUE(app.error_of("ai_call", body_args("{\"model\":")).starts_with("طلب غلط: EOF"));
  EXPECT_EQ(received(), sent) << "a refused request is not sent";

  // A viewer reads the hint and nothing more.
  ASSERT_EQ(app.error_of("add_user", R"({"username":"viewer","displayName":"مشاهد",)"
                                     R"("password":"password-1","role":"viewer"})"),
            "ok");
  ASSERT_EQ(app.error_of("login", R"({"username":"viewer","password":"password-1"})"), "ok");
  EXPECT_EQ(ok_text(app.call("ai_key_status", "{}")), "…wxyz");
  EXPECT_EQ(app.error_of("ai_key_set", R"({"key":)" + quoted(kKey) + "}"),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(app.error_of("ai_key_clear", "{}"), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(app.error_of("ai_call", body_args(R"({"model":"echo"})")),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(received(), sent);

  ASSERT_EQ(app.error_of("login", R"({"username":"admin","password":"secret-pass"})"), "ok");
  EXPECT_EQ(ok_text(app.call("ai_key_clear", "{}")), "null");
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(ok_text(app.call("ai_key_status", "{}")), "null");
  EXPECT_EQ(ok_text(app.call("ai_key_clear", "{}")), "null");
}

TEST_F(AssistantE2E, ClosedPortAndAKeyCopiedToAnotherUser) {
  const std::string key_args = R"({"key":)" + quoted(kKey) + "}";
  {
    HeadlessSession app(root_ / "one");
    ASSERT_EQ(app.error_of("create_admin", kAdmin), "ok");
    ASSERT_EQ(ok_text(app.call("ai_key_set", key_args)), "…wxyz");
  }
  // Another user of the computer (a profile of its own) gets a copy of the file.
  const fs::path other = root_ / "two/data/com.corvantis.planner";
  fs::create_directories(other);
  fs::copy_file(root_ / "one/data/com.corvantis.planner/ai_key.bin", other / "ai_key.bin");
  {
    HeadlessSession app(root_ / "two");
    ASSERT_EQ(app.error_of("create_admin", kAdmin), "ok");
    EXPECT_EQ(ok_text(app.call("ai_key_status", "{}")), "null");
    EXPECT_EQ(app.error_of("ai_call", body_args(R"({"model":"echo"})")),
              "تعذّر فك المفتاح (اتحفظ على جهاز أو مستخدم تاني؟) — احفظه تاني");
  }
  EXPECT_EQ(received(), 0) << "nothing is sent without the user's own key";

  const std::string port = std::to_string(closed_port());
  ::setenv("ORVEL_AI_BASE_URL", ("http://127.0.0.1:" + port).c_str(), 1);
  HeadlessSession app(root_ / "one");
  ASSERT_EQ(app.error_of("login", R"({"username":"admin","password":"secret-pass"})"), "ok");
  const std::string refused = app.error_of("ai_call", body_args(R"({"model":"echo"})"));
  EXPECT_TRUE(refused.starts_with("مفيش اتصال بالإنترنت أو بـ 127.0.0.1: ")) << refused;
  EXPECT_NE(refused.find("port " + port), std::string::npos) << refused;
  EXPECT_EQ(refused.find("sk-ant"), std::string::npos);
}

}  // namespace
}  // namespace orvel
