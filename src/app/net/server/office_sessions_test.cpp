#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include "app/cmd/net.h"
#include "app/dispatch/router.h"
#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_transport.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_server_testing.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/crypto.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "store/office_requests.h"
#include "store/users.h"

namespace orvel::net {
namespace {

TEST_F(OfficeServerTest, PingAndClearRefusals) {
  auto ping = raw("GET", "/rpc/ping?x=1");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ping.header("Cache-Control"), "no-store");
  EXPECT_TRUE(ping.body.starts_with(R"({"app":"Orvel","name":")")) << ping.body;
  EXPECT_TRUE(ping.body.ends_with(R"(,"ok":true,"schema":19,"secure":true,"version":"0.1.0"})"));

  const std::string unpaired =
      std::string(R"({"err":")") + std::string(kUnpaired) + R"(","unpaired":true})";
  for (auto [method, path] : {std::pair{"POST", "/rpc/ping"}, std::pair{"GET", "/rpc/pair"},
                              std::pair{"POST", "/rpc/call"}}) {
    auto r = raw(method, path, "x", {{"X-Orvel-Device", "0123456789ab"}});
    EXPECT_EQ(r.status, 403) << method << path;
    EXPECT_EQ(r.body, unpaired);
    EXPECT_FALSE(r.header("X-Orvel-Json"));
  }
  const std::string big(kPairBodyMax + 1, ' ');
  auto pair = raw("POST", "/rpc/pair", big);
  EXPECT_EQ(pair.status, 413);
  EXPECT_EQ(pair.body, std::string(R"({"err":")") + std::string(kTooBig) + "\"}");
}

TEST_F(OfficeServerTest, SignInCallsRevisionAndStoppedAccounts) {
  set_client_session_source(&client_session_user);
  pair_and_link();
  EXPECT_TRUE(net_call("session_user", std::nullopt)->is_null());  // nobody signed in: no request
  EXPECT_EQ(json::write(*net_call("setup_status", std::nullopt)), R"({"needs_admin":false})");
  EXPECT_EQ(net_call("list_projects", std::nullopt).error(), kSignInFirst);

  EXPECT_EQ(net_login("admin", "wrong-pass").error(), "اسم المستخدم أو كلمة السر غير صحيحة");
  auto user = net_login("admin", "secret-pass");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->display_name, "المدير");
  const std::string token = client_session_token().value();
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(hex_lower(hex_decode(token).value()), token);
  EXPECT_EQ(session_count(), 1u);
  EXPECT_EQ(client_session_user()->id, admin_.id);

  // A forwarded change runs as the remote user and moves the revision once.
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto viewer = add_user(*state_, "viewer", "مشاهد", "password-1", "viewer");
  ASSERT_TRUE(viewer);
  NewProjectInput in;
  in.code = "V-1";
  in.name = "فيلا";
  in.model_idx = 13;
  in.start = 20000;
  ASSERT_TRUE(create_project(*state_, in));
  ASSERT_TRUE(logout(*state_));
  const double rev0 = sync_rev_value().find("rev")->to_double();
  auto args = json::parse(R"({"projectId":1,"actId":"A","dur":7})").value();
  ASSERT_TRUE(net_call("set_duration", args)) << net_call("set_duration", args).error();
  json::Value rev = sync_rev_value();
  EXPECT_EQ(rev.find("rev")->to_double(), rev0 + 1);
  EXPECT_EQ(rev.find("by")->as_string(), "المدير");
  EXPECT_TRUE(rev.find("live")->as_bool());
  ASSERT_TRUE(net_call("list_projects", std::nullopt));
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0 + 1);
  EXPECT_EQ(net_call("login", std::nullopt).error(),
            "الأمر «login» مش متاح من جهاز متصل لسه — اعمله من الجهاز الرئيسي");
  EXPECT_EQ(net_call("net_call", std::nullopt).error(),
            "الأمر «net_call» مش متاح من جهاز متصل لسه — اعمله من الجهاز الرئيسي");

  // A viewer's change is refused by its gate and moves nothing.
  ASSERT_TRUE(net_login("viewer", "password-1"));
  EXPECT_EQ(net_call("set_duration", args).error(), kRoleRefused);
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0 + 1);

  // Stopping the account ends its session at its next call. (This process is
  // also the linked computer: its local administrator acts without the link.)
  const std::string viewer_token = client_session_token().value();
  set_client_session_source(nullptr);
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  UserUpdate stop;
  stop.active = false;
  ASSERT_TRUE(update_user(*state_, viewer->id, stop));
  set_client_session_source(&client_session_user);
  EXPECT_EQ(net_call("list_projects", std::nullopt).error(),
            "تم إيقاف هذا الحساب — سجّل الدخول مرة أخرى أو تواصل مع مدير النظام");
  EXPECT_FALSE(client_session_user());
  auto after = call_sealed_json("/rpc/call", viewer_token,
                                json::parse(R"({"cmd":"list_projects"})").value(), 5);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->first, 401);
  EXPECT_EQ(json::write(after->second),
            std::string(R"({"err":")") + std::string(kSessionOver) + "\"}");
}

// A call that reaches the main device while it closes is told so, and the
// linked computer stays signed in: nothing of the account was learnt.
TEST_F(OfficeServerTest, AMainDeviceThatClosesTellsSoAndSignsNobodyOut) {
  set_client_session_source(&client_session_user);
  pair_and_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  ASSERT_TRUE(net_call("list_projects", std::nullopt));
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    db->close();  // as the program's end leaves it
  }
  EXPECT_EQ(net_call("list_projects", std::nullopt).error(), kClosingText);
  EXPECT_EQ(net_call("session_user", std::nullopt).error(), kClosingText);
  EXPECT_TRUE(client_session_user()) << "the linked computer was signed out";
  EXPECT_EQ(session_count(), 1u);
}

TEST_F(OfficeServerTest, TokensBelongToTheirComputerAndEndWithLogoutStopAndRevoke) {
  pair_and_link("أ");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token_a = client_session_token().value();
  const ClientLink a = **client_link().lock();
  const std::string device_b = pair_and_link("ب");
  auto call = json::parse(R"({"cmd":"list_projects"})").value();
  EXPECT_EQ(call_sealed_json("/rpc/call", token_a, call, 5)->first, 401);  // B cannot use A's token

  **client_link().lock() = a;
  EXPECT_EQ(call_sealed_json("/rpc/call", token_a, call, 5)->first, 200);
  ASSERT_TRUE(net_logout());
  EXPECT_EQ(call_sealed_json("/rpc/call", token_a, call, 5)->first, 401);

  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token = client_session_token().value();
  stop_office_server();
  start_server();
  **client_link().lock() = a;
  (*client_link().lock())->server = base();
  EXPECT_EQ(call_sealed_json("/rpc/call", token, call, 5)->first, 401);  // a restart ends sessions

  // Revoking a computer ends its sessions and its requests.
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  EXPECT_EQ(session_count(), 1u);
  EXPECT_EQ(net_device_revoke(*state_, device_b.substr(0, 11) + "X").error(), kNoSuchDevice);
  ASSERT_TRUE(net_device_revoke(*state_, *a.device));
  EXPECT_EQ(session_count(), 0u);
  // Its key no longer opens anything there, so nothing is answered sealed:
  // it is told to pair again, at every call.
  for (int call_again = 0; call_again < 2; ++call_again)
    EXPECT_EQ(net_call("list_projects", std::nullopt).error(), kLinkUnpaired);
}

TEST_F(OfficeServerTest, SignInThroughTheOfficeRouteIsThrottledLikeALocalOne) {
  pair_and_link();
  // Wrong passwords from a linked computer count against the name from it,
  // whatever its case and spaces, exactly as at this computer's own sign-in.
  for (std::string name : {"admin", "ADMIN", " admin", "Admin ", "admin"})
    EXPECT_EQ(net_login(name, "wrong-pass").error(), kBadCredentials) << name;
  const std::string refused = net_login("admin", "secret-pass").error();
  EXPECT_TRUE(refused.starts_with("محاولات دخول خاطئة كثيرة بهذا الاسم — حاول مرة أخرى بعد "))
      << refused;
  EXPECT_EQ(session_count(), 0u);
  EXPECT_FALSE(client_session_user());
  // The count holds back that computer only: this computer's own sign-in
  // goes through.
  EXPECT_TRUE(login(*state_, "admin", "secret-pass"));
}

TEST_F(OfficeServerTest, ASessionIsSealedWithItsRequestsAndEndsWithTheNextSignInOrIdleness) {
  add_accounts();
  pair_and_link();
  const std::string device = device_of_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string admin_token = client_session_token().value();
  // The viewer signs in on the same computer: the administrator's session ends.
  ASSERT_TRUE(net_login("viewer", "password-1"));
  const std::string viewer_token = client_session_token().value();
  EXPECT_EQ(session_count(), 1u);
  const auto list = json::parse(R"({"cmd":"list_projects"})").value();
  EXPECT_EQ(call_sealed_json("/rpc/call", admin_token, list, 5)->first, 401);

  // A token in the header must be the one the request was sealed with.
  const std::string body = R"({"cmd":"session_user"})";
  auto send = [&](std::string header, std::string sealed_for) {
    HttpHeaders more;
    if (!header.empty()) more.emplace_back("X-Orvel-Session", header);
    const Sealed sealed = sealed_at("/rpc/call", clock_ms(), body, sealed_for);
    return raw("POST", "/rpc/call", sealed.body, proven(sealed, "/rpc/call", more));
  };
  struct Case {
    std::string header, sealed_for;
    int status;
  };
  const Case cases[] = {
      {admin_token, viewer_token, 400},                            // swapped on the way
      {viewer_token, admin_token, 400},  {viewer_token, "", 400},  // added on the way
      {"", viewer_token, 400},                                     // dropped on the way
      {viewer_token, viewer_token, 200},
  };
  for (const Case& c : cases) {
    auto r = send(c.header, c.sealed_for);
    EXPECT_EQ(r.status, c.status) << c.header << " / " << c.sealed_for;
    if (c.status == 400) {
      EXPECT_EQ(r.body, std::string(R"({"err":")") + std::string(kNotFromLinked) + "\"}");
    }
  }

  // A session used within 12 hours lives on; one idle for longer ends.
  auto idle_for = [&](std::chrono::steady_clock::duration idle) {
    auto sessions = office_state().sessions.lock();
    (**sessions)[viewer_token].last_used = std::chrono::steady_clock::now() - idle;
  };
  idle_for(kSessionIdle - std::chrono::minutes(1));
  EXPECT_EQ(net_call("session_user", std::nullopt)->find("username")->as_string(), "viewer");
  idle_for(kSessionIdle + std::chrono::seconds(1));
  EXPECT_EQ(session_count(), 0u) << "the administrator's screen counts it no more";
  EXPECT_TRUE(net_call("session_user", std::nullopt)->is_null());
  EXPECT_EQ(session_count(), 0u);
  EXPECT_FALSE(client_session_user());
}

}  // namespace
}  // namespace orvel::net
