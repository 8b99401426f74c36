// The office network with a machine in the path: two headless programs on
// the loopback network, the linked computer reaching its main device only
// through a recording proxy. What the proxy keeps and changes on the way
// must not act for anyone: a session token put into another user's request,
// an old reply given to a new request, a sign-in sent again after the main
// device restarted. A reply lost on the way leaves no doubt and no double:
// the write lands once, and the linked computer learns that it did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/net/client_calls.h"
#include "app/net/http_client.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "lossy_relay.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "recording_proxy.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Instance;
using testing_support::LossyRelay;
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

// The main device's administrator signs in there and serves; a pairing
// code for the linked computer.
std::string serve_as_admin(Instance& main) {
  EXPECT_TRUE(main.call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  main.ok("login", R"({"username":"admin","password":"secret-pass"})");
  main.ok("net_server_enable", R"({"on":true})");
  return main.ok("net_pair_code").find("code")->as_string();
}

TEST(OfficeProxy, WhatAMachineInThePathKeepsOrChangesActsForNobody) {
  const fs::path root = platform::fresh_test_dir("office-proxy");
  const std::uint16_t port = testing_support::free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  main.start();
  client.start();
  const std::string code = serve_as_admin(main);
  main.ok("add_user",
          R"({"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"})");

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

// The message of a change's answer.
std::string message(const json::Value& answer) {
  const json::Value* m = answer.find("message");
  return m && m->is_string() ? m->as_string() : std::string();
}

// The ids of the activities of the project PROJECT on the main device
// named NAME (every activity when NAME is empty).
std::vector<std::string> activities_named(Instance& main, const std::string& project,
                                          const std::string& name = "") {
  std::vector<std::string> ids;
  const json::Value schedule = main.ok("project_schedule", R"({"projectId":)" + project + "}");
  for (const json::Value& row : schedule.find("rows")->as_array()) {
    if (name.empty() || row.find("name")->as_string() == name)
      ids.push_back(row.find("act_id")->as_string());
  }
  return ids;
}

// The linked computer reaches the main device through a relay that loses
// replies on their way back (and a recording proxy behind it). A new
// activity whose reply is lost lands once and the linked computer gets its
// «تمت الإضافة» all the same, the revision moving once; when every ask about
// it is lost too, the linked computer says that it cannot tell, and the
// user's second press lands nothing more and is answered as the first.
// The lost request, sent again as it was by the machine in the path, is
// refused.
TEST(OfficeProxy, AWriteWhoseReplyIsLostLandsOnceAndTheLinkedComputerLearnsIt) {
  const fs::path root = platform::fresh_test_dir("office-lost-reply");
  const std::uint16_t port = testing_support::free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  main.start();
  client.start();
  const std::string code = serve_as_admin(main);
  const std::string project = json::write(
      *main.ok("create_project", testing::villa_project_args("V-1")).find("project_id"));
  const json::Value schedule = main.ok("project_schedule", R"({"projectId":)" + project + "}");
  const std::string wbs = schedule.find("phases")->as_array().at(0).find("wbs")->as_string();
  const std::size_t before = activities_named(main, project).size();

  RecordingProxy proxy(port);
  ASSERT_TRUE(proxy.running());
  const std::string proxied = proxy.addr();
  LossyRelay relay(static_cast<std::uint16_t>(std::stoi(proxied.substr(proxied.find(':') + 1))));
  ASSERT_TRUE(relay.running());
  json::Value linked =
      client.ok("net_client_set", R"({"server":")" + relay.addr() + R"(","code":")" + code + "\"}");
  ASSERT_TRUE(linked.find("paired")->as_bool()) << json::write(linked);
  client.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  auto add = [&](const std::string& name) {
    return R"({"cmd":"add_activity","args":{"projectId":)" + project + R"(,"activity":{"name":")" +
           name + R"(","wbs":")" + wbs +
           R"(","department":null,"executor":null,"floor":null,"dur":3,"mask":null,)"
           R"("after":null,"before":null}}})";
  };
  auto count = [&](const std::string& name) {
    return activities_named(main, project, name).size();
  };
  const std::string kAdded = "✔ تمت إضافة النشاط ";
  const double rev = main.ok("sync_rev").find("rev")->to_double();

  // One reply lost: the linked computer asks again and hears it landed.
  relay.lose_next("/rpc/call", 0);
  const json::Value added = client.ok("net_call", add("صب السقف"));
  EXPECT_EQ(relay.lost(), 1);
  ASSERT_EQ(count("صب السقف"), 1u);
  EXPECT_EQ(message(added), kAdded + activities_named(main, project, "صب السقف").at(0));
  EXPECT_EQ(main.ok("sync_rev").find("rev")->to_double(), rev + 1) << "one change, told once";

  // The same request sent again as it was, by the machine in the path.
  net::HttpOutcome replayed = RecordingProxy::resend(port, proxy.last("/rpc/call").value());
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(count("صب السقف"), 1u);

  // Every reply lost, the asks' too: whether it landed cannot be told.
  relay.lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client.err("net_call", add("عزل السطح")), net::kWriteUnknown);
  const int lost = relay.lost();
  EXPECT_GT(lost, 2) << "it was asked about again";
  relay.lose_next("/rpc/call", 0, 0);
  ASSERT_EQ(count("عزل السطح"), 1u) << "it landed, once";
  // The user presses again: the main device answers from its record.
  const json::Value again = client.ok("net_call", add("عزل السطح"));
  EXPECT_EQ(message(again), kAdded + activities_named(main, project, "عزل السطح").at(0));
  EXPECT_EQ(count("عزل السطح"), 1u) << "the second press stored nothing more";
  EXPECT_EQ(main.ok("sync_rev").find("rev")->to_double(), rev + 2);
  // Another activity of the same name is a new write, and lands.
  client.ok("net_call", add("عزل السطح"));
  EXPECT_EQ(count("عزل السطح"), 2u);
  EXPECT_EQ(activities_named(main, project).size(), before + 3);

  client.stop();
  main.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
