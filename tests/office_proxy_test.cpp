// The office network with a machine in the path: two headless programs on
// the loopback network, the linked computer reaching its main device only
// through a recording proxy. What the proxy keeps and changes on the way
// must not act for anyone: a session token put into another user's request,
// an old reply given to a new request, a sign-in sent again after the main
// device restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/net/http_client.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "recording_proxy.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Instance;
using testing_support::RecordingProxy;

const std::string kNotFromLinked = "الرسالة مش من جهاز مربوط (أو اتغيرت في السكة)";

std::string session_of(const RecordingProxy::Exchange& e) {
  return std::string(net::find_header(e.headers, "X-Orvel-Session").value_or(""));
}

// Waits until the main device's server answers its ping again.
bool serving(std::uint16_t port) {
  net::HttpCall ping;
  ping.method = "GET";
  ping.url = "http://127.0.0.1:" + std::to_string(port) + "/rpc/ping";
  for (int i = 0; i < 300; ++i) {
    if (net::http_call(ping).status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(OfficeProxy, WhatAMachineInThePathKeepsOrChangesActsForNobody) {
  const fs::path root = platform::fresh_test_dir("office-proxy");
  const std::uint16_t port = testing_support::free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  main.start();
  client.start();
  ASSERT_TRUE(main.call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  main.ok("login", R"({"username":"admin","password":"secret-pass"})");
  main.ok("add_user",
          R"({"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"})");
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();

  RecordingProxy proxy(port);
  ASSERT_TRUE(proxy.running());
  json::Value linked =
      client.ok("net_client_set", R"({"server":")" + proxy.addr() + R"(","code":")" + code + "\"}");
  ASSERT_TRUE(linked.find("paired")->as_bool()) << json::write(linked);

  // The administrator works on the linked computer; the proxy reads along.
  client.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  client.ok("net_call", R"({"cmd":"qa_gate_set","args":{"on":true}})");
  const RecordingProxy::Exchange gate_on = proxy.last("/rpc/call").value();
  const std::string admin_token = session_of(gate_on);
  ASSERT_EQ(admin_token.size(), 48u);
  EXPECT_TRUE(main.ok("qa_gate_get").as_bool());

  // An old "ok" given in answer to a new change is refused by the linked
  // computer, and the main device never got the change.
  proxy.answer_next("/rpc/call", gate_on);
  EXPECT_EQ(client.err("net_call", R"({"cmd":"qa_gate_set","args":{"on":false}})"), kNotFromLinked);
  EXPECT_TRUE(main.ok("qa_gate_get").as_bool());
  client.ok("net_call", R"({"cmd":"qa_gate_set","args":{"on":false}})");
  EXPECT_FALSE(main.ok("qa_gate_get").as_bool());

  // A viewer signs in on the same computer; the proxy puts the
  // administrator's token into the viewer's request to add an account.
  client.ok("net_login", R"({"username":"viewer","password":"password-1"})");
  const std::string add = R"({"cmd":"add_user","args":{"username":"intruder","displayName":"دخيل",)"
                          R"("password":"password-9","role":"admin"}})";
  proxy.replace_session(admin_token);
  EXPECT_EQ(client.err("net_call", add), kNotFromLinked);
  proxy.replace_session(std::nullopt);
  EXPECT_EQ(client.err("net_call", add), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(main.ok("list_users").as_array().size(), 2u);

  // A viewer's upload is refused before anything is written.
  const fs::path local = root / "client/docs/p.cvproj";
  std::ofstream(local) << "project";
  EXPECT_EQ(client.err("net_file_call",
                       R"({"cmd":"open_project_file","args":{"path":")" + local.string() + "\"}}"),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_TRUE(!fs::exists(main.app_dir() / "net_tmp") || fs::is_empty(main.app_dir() / "net_tmp"));

  // The main device restarts; a sign-in captured before is refused after it,
  // and a new one through the proxy goes through.
  const RecordingProxy::Exchange sign_in = proxy.last("/rpc/login").value();
  main.stop();
  main.start();
  ASSERT_TRUE(serving(port));
  net::HttpOutcome replayed = RecordingProxy::resend(port, sign_in);
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(json::parse(replayed.body)->find("err")->as_string(), kNotFromLinked);
  EXPECT_TRUE(fs::exists(main.app_dir() / "net_nonces"));
  EXPECT_EQ(client.err("net_call", R"({"cmd":"list_projects","args":{}})"),
            "انتهت الجلسة — ادخل تاني");
  client.ok("net_login", R"({"username":"viewer","password":"password-1"})");
  EXPECT_EQ(
      client.ok("net_call", R"({"cmd":"session_user","args":{}})").find("username")->as_string(),
      "viewer");

  // Guessing a password from the linked computer meets the same throttle as
  // at the main device's own sign-in.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(client.err("net_login", R"({"username":"viewer","password":"guess"})"),
              "اسم المستخدم أو كلمة السر غير صحيحة");
  EXPECT_TRUE(client.err("net_login", R"({"username":"viewer","password":"password-1"})")
                  .starts_with("محاولات دخول خاطئة كثيرة بهذا الاسم"));

  client.stop();
  main.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
