#include "app/net/office_server.h"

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
#include "app/net/client_calls.h"
#include "app/net/client_files.h"
#include "app/net/client_transport.h"
#include "app/net/file_transfer.h"
#include "app/net/http_client.h"
#include "app/net/net_testing.h"
#include "app/net/office_state.h"
#include "app/net/revision.h"
#include "app/net/sealed.h"
#include "app/net/sealed_head.h"
#include "app/net/sessions.h"
#include "app/net/slow_peers.h"
#include "app/net/write_once.h"
#include "core/crypto.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "store/office_requests.h"
#include "store/users.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;
using testing_support::NetTest;

class OfficeServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port_ = start_server();
  }

  HttpOutcome raw(std::string method, std::string path, std::string_view body = {},
                  HttpHeaders headers = {}) {
    HttpCall call;
    call.method = std::move(method);
    call.url = base() + path;
    call.body = body;
    call.headers = std::move(headers);
    return http_call(call);
  }

  // A sealed request body of the linked computer with its clock set to
  // SENT, sealed for a request that carries SESSION.
  struct Sealed {
    std::string body;
    std::uint64_t sent = 0;
  };
  Sealed sealed_at(std::string_view path, std::uint64_t sent, std::string_view body,
                   std::string_view session = {}) {
    std::string plain(8, '\0');
    put_clock(plain.data(), sent);
    plain += body;
    auto link = client_link().lock();
    return {seal_message((*link)->key, request_ad(path, session), plain).value(), sent};
  }
  // The head the linked computer sends with SEALED to PATH: its device id
  // and the authenticator of that body, then MORE.
  HttpHeaders proven(const Sealed& sealed, std::string_view path, HttpHeaders more = {}) {
    auto link = client_link().lock();
    HttpHeaders headers{{"X-Orvel-Device", *(*link)->device},
                        {"X-Orvel-Auth", head_authenticator((*link)->key, *(*link)->device, path,
                                                            sealed.body.substr(0, kNonceBytes),
                                                            sealed.sent, sealed.body.size())}};
    for (auto& h : more) headers.push_back(std::move(h));
    return headers;
  }

  // Adds a viewer and an engineer as the local administrator would.
  void add_accounts() {
    ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
    ASSERT_TRUE(add_user(*state_, "viewer", "مشاهد", "password-1", "viewer"));
    ASSERT_TRUE(add_user(*state_, "eng", "مهندس", "password-2", "engineer"));
    ASSERT_TRUE(logout(*state_));
  }

  fs::path transfer_dir() const { return root_ / "data/com.corvantis.planner/net_tmp"; }

  std::string device_of_link() {
    auto link = client_link().lock();
    return *(*link)->device;
  }

  std::uint16_t port_ = 0;
};

TEST_F(OfficeServerTest, PingAndClearRefusals) {
  auto ping = raw("GET", "/rpc/ping?x=1");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ping.header("Cache-Control"), "no-store");
  EXPECT_TRUE(ping.body.starts_with(R"({"app":"Orvel","name":")")) << ping.body;
  EXPECT_TRUE(ping.body.ends_with(R"(,"ok":true,"schema":17,"secure":true,"version":"0.1.0"})"));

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

// A write sent again under its request id, as a linked computer sends it
// after its reply was lost, runs once and gets the reply it had, whatever
// came between: a new sign-in, the server started again. The same id with
// another write is refused; a write without an id and a read run as ever.
TEST_F(OfficeServerTest, AWriteSentAgainUnderItsIdRunsOnceWhateverComesBetween) {
  set_client_session_source(&client_session_user);
  pair_and_link();
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  NewProjectInput in;
  in.code = "V-1";
  in.name = "فيلا";
  in.model_idx = 13;
  in.start = 20000;
  ASSERT_TRUE(create_project(*state_, in));
  ASSERT_TRUE(logout(*state_));
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token = client_session_token().value();
  auto duration = [&] {
    auto db = state_->db.lock();
    return *sql::query_i64(**db,
                           "SELECT CAST(manual_dur AS INTEGER) FROM prj_activities WHERE "
                           "project_id=1 AND act_id='A'");
  };
  auto entries = [&](std::string_view where) {
    auto db = state_->db.lock();
    return *sql::query_i64(**db,
                           "SELECT count(*) FROM office_requests WHERE " + std::string(where));
  };
  auto send = [&](const std::string& session, const std::string& body) {
    auto reply = call_sealed_json("/rpc/call", session, json::parse(body).value(), 5);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? json::write(reply->second) : std::string();
  };
  auto err = [](std::string_view text) {
    return std::string(R"({"err":")") + std::string(text) + "\"}";
  };
  auto write = [](int dur, std::string_view rid) {
    return R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":)" +
           std::to_string(dur) + R"(},"rid":")" + std::string(rid) + "\"}";
  };
  const std::string first = send(token, write(7, "id-1"));
  EXPECT_TRUE(first.starts_with(R"({"ok":)")) << first;
  EXPECT_EQ(duration(), 7);
  EXPECT_EQ(entries("rid='id-1' AND landed=1 AND reply IS NOT NULL"), 1);
  // Between two sends of id-1 the duration moves on: a second run would
  // set it back to 7.
  send(token, write(8, "id-2"));
  EXPECT_EQ(send(token, write(7, "id-1")), first);
  EXPECT_EQ(duration(), 8);
  EXPECT_EQ(send(token, write(9, "id-1")), err(kRequestIdTaken)) << "another write, one id";
  EXPECT_EQ(duration(), 8);

  // A new session of the computer, then the server started again: the
  // record of the id stays.
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string again = client_session_token().value();
  ASSERT_NE(again, token);
  EXPECT_EQ(send(token, write(7, "id-1")), err(kSessionOver));
  EXPECT_EQ(send(again, write(7, "id-1")), first);
  stop_office_server();
  start_server();
  (*client_link().lock())->server = base();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  EXPECT_EQ(send(client_session_token().value(), write(7, "id-1")), first);
  EXPECT_EQ(duration(), 8);

  // The write landed, and the program ended before its reply was kept.
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(sql::execute(**db, "UPDATE office_requests SET reply=NULL WHERE rid='id-2'"));
  }
  EXPECT_EQ(send(client_session_token().value(), write(8, "id-2")), err(kReplyNotKept));

  // A refusal is kept as the id's answer; a read and a write without an id
  // are not recorded.
  const std::string token3 = client_session_token().value();
  const std::string missing = R"({"cmd":"set_duration","args":{"projectId":1,"actId":"NONE",)"
                              R"("dur":3},"rid":"id-3"})";
  const std::string refused = send(token3, missing);
  EXPECT_TRUE(refused.starts_with(R"({"err":)")) << refused;
  EXPECT_EQ(send(token3, missing), refused);
  send(token3, R"({"cmd":"list_projects","args":{},"rid":"id-4"})");
  send(token3, R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":5}})");
  EXPECT_EQ(duration(), 5);
  EXPECT_EQ(entries("1"), 3) << "id-1, id-2 and id-3 alone";

  // Asked what became of its ids, the computer hears each; an id that never
  // ran is closed, and a late copy of it runs nothing.
  auto outcomes = call_sealed_json("/rpc/outcome", std::nullopt,
                                   json::parse(R"({"rids":["id-1","id-3","id-9"]})").value(), 5);
  ASSERT_TRUE(outcomes) << outcomes.error();
  const json::Value* ok = outcomes->second.find("ok");
  ASSERT_TRUE(ok) << json::write(outcomes->second);
  json::Value landed = json::Value::object();
  landed.set("landed", true);
  landed.set("reply", first);
  EXPECT_EQ(json::write(*ok->find("id-1")), json::write(landed));
  json::Value told_refused = json::Value::object();
  told_refused.set("landed", false);
  told_refused.set("reply", refused);
  EXPECT_EQ(json::write(*ok->find("id-3")), json::write(told_refused));
  EXPECT_EQ(json::write(*ok->find("id-9")), R"({"landed":false})");
  EXPECT_EQ(send(token3, write(4, "id-9")), err(kRequestClosed));
  EXPECT_EQ(duration(), 5);
  for (const char* bad : {R"({"rids":"id-1"})", R"({"rids":[1]})", R"({})"}) {
    auto refused = call_sealed_json("/rpc/outcome", std::nullopt, json::parse(bad).value(), 5);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->second.find("err")) << bad;
  }
}

// A paired computer asks about ids it never sent, by the thousand, with no
// session: the ids it closes stay within its bound, each ask answered at
// once; a write of another computer meanwhile lands as ever; revoked, the
// computer's entries go with it.
TEST_F(OfficeServerTest, AComputerAskingAboutIdsItNeverSentStaysWithinItsBound) {
  const std::string greedy = pair_and_link("كتير الأسئلة");
  const ClientLink asking = **client_link().lock();
  auto rows = [&](const std::string& device) {
    auto db = state_->db.lock();
    return *sql::query_i64(**db, "SELECT count(*) FROM office_requests WHERE device=?", device);
  };
  const auto now = static_cast<std::int64_t>(clock_ms());
  for (int ask = 0; ask < 200; ++ask) {
    json::Value asks = json::Value::array();
    for (int i = 0; i < 256; ++i) {
      json::Value one = json::Value::object();
      one.set("rid", "made-up-" + std::to_string(ask * 256 + i));
      one.set("first", now);
      one.set("last", now);
      asks.push_back(std::move(one));
    }
    json::Value body = json::Value::object();
    body.set("asks", std::move(asks));
    auto answered = call_sealed_json("/rpc/outcome", std::nullopt, body, 20);
    ASSERT_TRUE(answered) << answered.error();
    ASSERT_TRUE(answered->second.find("ok")) << json::write(answered->second);
  }
  EXPECT_EQ(rows(greedy), kOfficeUnrunKept);

  // Another computer's write lands, and is recorded, beside it.
  const std::string other = pair_and_link("جهاز تاني");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  ASSERT_TRUE(net_call("qa_gate_set", json::parse(R"({"on":true})").value()));
  EXPECT_EQ(rows(other), 1);

  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  ASSERT_TRUE(net_device_revoke(*state_, *asking.device));
  EXPECT_EQ(rows(greedy), 0);
  EXPECT_EQ(rows(other), 1);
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
  EXPECT_EQ(net_call("list_projects", std::nullopt).error(), kLinkUnpaired);
  EXPECT_FALSE(client_session_user());
}

TEST_F(OfficeServerTest, ClockWindowReplaysAndPathsOutsideTheRoutes) {
  pair_and_link();
  const std::string device = device_of_link();
  const std::string body = R"({"cmd":"setup_status"})";
  auto send = [&](const Sealed& sealed, std::string path = "/rpc/call") {
    return raw("POST", path, sealed.body, proven(sealed, path));
  };
  const std::uint64_t now = clock_ms();
  auto late = send(sealed_at("/rpc/call", now - 600'001 - 500, body));
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.body, std::string(R"({"err":")") + std::string(kClockApart) + "\"}");
  const Sealed in_time = sealed_at("/rpc/call", now - 590'000, body);
  auto first = send(in_time);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("X-Orvel-Json"), "1");
  auto again = send(in_time);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, std::string(R"({"err":")") + std::string(kNotFromLinked) + "\"}");
  EXPECT_EQ(send({in_time.body.substr(0, 27), now}).status, 400);
  // A request sealed for one path does not open on another.
  EXPECT_EQ(send(sealed_at("/rpc/call", now, body), "/rpc/login").status, 400);

  auto missing = send_sealed_request("/rpc/callx", std::nullopt, "{}", 5);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(missing->json);
  EXPECT_EQ(missing->body, R"({"err":"مش موجود"})");
  auto logout = send_sealed_request("/rpc/logout", std::nullopt, "", 5);
  EXPECT_EQ(logout->body, R"({"ok":null})");

  // The first sealed request recorded when the computer was last seen.
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto devices = net_devices(*state_);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].last_seen);
}

TEST_F(OfficeServerTest, UploadsAndDownloadsStayInsideTheirFolders) {
  pair_and_link();
  EXPECT_EQ(download_remote_file("/etc/hostname").error(), kSignInFirst);
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token = client_session_token().value();
  const std::string name_hex = hex_lower(std::string("تقرير.xlsx"));
  auto up = send_sealed_request("/rpc/upload?name=" + name_hex, token, "xlsx-bytes", 5);
  ASSERT_TRUE(up);
  auto stored = json::parse(up->body).value();
  const std::string path = stored.find("path")->as_string();
  EXPECT_EQ(fs::path(path).parent_path(), root_ / "data/com.corvantis.planner/net_tmp");
  EXPECT_TRUE(fs::path(path).filename().string().ends_with("_تقرير.xlsx"));
  EXPECT_EQ(download_remote_file(path), "xlsx-bytes");

  std::ofstream(root_ / "data/com.corvantis.planner/corvantis.db") << "database";
  EXPECT_EQ(
      download_remote_file((root_ / "data/com.corvantis.planner/corvantis.db").string()).error(),
      "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(download_remote_file((root_ / "nothing").string()).error(),
            "الملف مش موجود على الجهاز الرئيسي");
  auto no_path = send_sealed_request("/rpc/download", token, "{}", 5);
  EXPECT_EQ(no_path->body, R"({"err":"مفيش مسار"})");
  auto without = send_sealed_request("/rpc/upload", std::nullopt, "x", 5);
  EXPECT_EQ(without->status, 401);
  EXPECT_EQ(net_file_call(*app_, "login", std::nullopt).error(), "«login» مش أمر ملفات");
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

TEST_F(OfficeServerTest, UploadsAreForWritersOneAtATimeWithinAQuota) {
  add_accounts();
  pair_and_link();
  const std::string target = "/rpc/upload?name=" + hex_lower(std::string("a.cvproj"));
  auto upload = [&](std::string_view bytes) {
    return send_sealed_request(target, client_session_token().value(), bytes, 5)->body;
  };
  auto err = [](std::string_view text) {
    return std::string(R"({"err":")") + std::string(text) + "\"}";
  };
  ASSERT_TRUE(net_login("viewer", "password-1"));
  EXPECT_EQ(upload("viewer's bytes"), err(kRoleRefused));
  EXPECT_FALSE(fs::exists(transfer_dir()) && !fs::is_empty(transfer_dir()));

  ASSERT_TRUE(net_login("eng", "password-2"));
  const std::string token = client_session_token().value();
  auto session = [&] {
    auto sessions = office_state().sessions.lock();
    return &(**sessions)[token];
  };
  session()->uploading = true;  // another upload of this session is being written
  EXPECT_EQ(upload("x"), err(kUploadBusy));
  session()->uploading = false;

  const std::string first = json::parse(upload("12345")).value().find("path")->as_string();
  session()->uploads[first] = kUploadQuota - 4;  // as if it had been that large
  EXPECT_EQ(upload("12345"), err(kUploadQuotaFull));
  const std::string second = json::parse(upload("1234")).value().find("path")->as_string();
  EXPECT_EQ(upload("1"), err(kUploadQuotaFull));
  fs::remove(first);  // a file cleaned away no longer counts
  EXPECT_TRUE(json::parse(upload("1")).value().find("path"));
  EXPECT_FALSE(session()->uploading);

  // Signing out ends the session and takes its files with it.
  ASSERT_TRUE(fs::exists(second));
  ASSERT_TRUE(net_logout());
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::is_empty(transfer_dir()));
}

TEST_F(OfficeServerTest, TransferFilesBelongToTheSessionThatMadeThem) {
  add_accounts();
  pair_and_link("أ");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const ClientLink a = **client_link().lock();
  auto backup = net_call("backup_to_file",
                         json::parse(R"({"stamp":"2026-12-14","path":"@tmp:نسخة.db"})").value());
  ASSERT_TRUE(backup) << backup.error();
  const std::string copy = backup->find("path")->as_string();
  const std::string name = fs::path(copy).filename().string();
  EXPECT_EQ(name.size(), 32 + std::string("_نسخة.db").size()) << name;
  auto up = send_sealed_request("/rpc/upload?name=" + hex_lower(std::string("p.cvproj")),
                                client_session_token().value(), "project", 5);
  const std::string uploaded = json::parse(up->body).value().find("path")->as_string();

  // Another computer's session, even a writer's, neither downloads the
  // administrator's copy nor hands the upload to a command.
  pair_and_link("ب");
  ASSERT_TRUE(net_login("eng", "password-2"));
  EXPECT_EQ(download_remote_file(copy).error(), "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(download_remote_file(uploaded).error(), "الملف ده مش من ملفات أورفل");
  auto args = json::Value::object();
  args.set("path", uploaded);
  EXPECT_EQ(net_call("open_project_file", args).error(), kFileMustComeFromYou);
  args.set("code", "X-1");
  args.set("name", "نسخة");
  set_remote_path_guard(&check_office_path);  // as the program installs it
  EXPECT_EQ(net_call("import_project_file", args).error(), kFileMustComeFromYou);
  set_remote_path_guard(nullptr);

  // The session that made the copy fetches it once: it leaves the transfer
  // folder as it goes.
  **client_link().lock() = a;
  EXPECT_EQ(download_remote_file(copy)->substr(0, 15), "SQLite format 3");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(uploaded));

  // A new sign-in on the first computer is a new session: its files went
  // with the old one.
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(uploaded));
  EXPECT_EQ(download_remote_file(copy).error(), "الملف مش موجود على الجهاز الرئيسي");
}

TEST_F(OfficeServerTest, SeenRequestsAreStillRefusedAfterTheProgramStartsAgain) {
  pair_and_link();
  const std::string device = device_of_link();
  auto send = [&](const Sealed& sealed) {
    return raw("POST", "/rpc/call", sealed.body, proven(sealed, "/rpc/call")).status;
  };
  auto restart = [] {
    // What a new process starts with: nothing of the log in memory.
    auto nonces = office_state().nonces.lock();
    **nonces = NonceLog();
  };
  const std::string body = R"({"cmd":"setup_status"})";
  const Sealed captured = sealed_at("/rpc/call", clock_ms(), body);
  EXPECT_EQ(send(captured), 200);
  restart();
  EXPECT_EQ(send(captured), 400);

  // A record cut short by a kill is dropped, and the ones before it still count.
  const fs::path log = root_ / "data/com.corvantis.planner" / kNonceFile;
  std::ofstream(log, std::ios::app) << "half a record";
  restart();
  EXPECT_EQ(send(captured), 400);
  EXPECT_EQ(send(sealed_at("/rpc/call", clock_ms(), body)), 200);
  EXPECT_EQ(fs::file_size(log) % 32, 0u);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A computer that sent more requests than the log tells apart: one sealed
// before those the log let go of is refused as old, not as tampered with,
// and the same call sealed now runs.
TEST_F(OfficeServerTest, ARequestOlderThanTheLogTellsApartIsToldItIsOld) {
  pair_and_link();
  const std::string device = device_of_link();
  const std::uint64_t now = clock_ms();
  const std::uint64_t first_until = now + kClockWindowMs - 120'000;
  for (std::uint64_t i = 0; i <= NonceLog::kMaxNonces; ++i)
    ASSERT_EQ(remember_nonce(device, crypto::random_bytes(kNonceBytes), first_until + i, now),
              NonceSeen::kNew);
  const std::string body = R"({"cmd":"setup_status"})";
  auto send = [&](const Sealed& sealed) {
    return raw("POST", "/rpc/call", sealed.body, proven(sealed, "/rpc/call"));
  };
  const auto old = send(sealed_at("/rpc/call", now - 100'000, body));
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.body, std::string(R"({"err":")") + std::string(kRequestTooOld) + "\"}");
  EXPECT_EQ(send(sealed_at("/rpc/call", clock_ms(), body)).status, 200);
}

// The head proves a request's time; its body carries the same nonce and the
// same clock, and is not refused for the time it took to arrive. A request
// whose head came inside the clock window runs though its last byte comes
// after the window has passed; a body whose clock is not its head's does not.
TEST_F(OfficeServerTest, ABodyIsJudgedByTheTimeItsHeadProved) {
  pair_and_link();
  const std::string body = R"({"cmd":"setup_status"})";
  // Sends SEALED's head and its body but for the last HELD bytes.
  auto start = [&](const Sealed& sealed, std::size_t held) {
    std::string request = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                          std::to_string(sealed.body.size()) + "\r\n";
    for (const auto& [name, value] : proven(sealed, "/rpc/call"))
      request += name + ": " + value + "\r\n";
    request += "\r\n" + sealed.body.substr(0, sealed.body.size() - held);
    const int fd = testing_support::connect_loopback(port_);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  };
  // The whole reply on FD, up to the server's close (waited for at most 20 s).
  auto reply_on = [](int fd) {
    std::string reply;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  };

  // Sent 4 s before the window would refuse it.
  const std::uint64_t sent = clock_ms() - kClockWindowMs + 4000;
  const Sealed edge = sealed_at("/rpc/call", sent, body);
  const int fd = start(edge, 1);
  // The last byte goes once the head's time has left the window, unless the
  // server answers first.
  bool answered = false;
  while (!answered && clock_ms() <= sent + kClockWindowMs + 200) {
    pollfd p{fd, POLLIN, 0};
    answered = ::poll(&p, 1, 50) > 0;
  }
  EXPECT_FALSE(answered) << "answered before the body was whole";
  ::send(fd, edge.body.data() + edge.body.size() - 1, 1, MSG_NOSIGNAL);
  const std::string late = reply_on(fd);
  EXPECT_TRUE(late.starts_with("HTTP/1.1 200")) << late;
  EXPECT_NE(late.find("X-Orvel-Json: 1"), std::string::npos) << late;

  // A body sealed a millisecond after the time its head proves.
  Sealed other = sealed_at("/rpc/call", clock_ms() + 1, body);
  other.sent -= 1;
  const std::string refused = reply_on(start(other, 0));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
  EXPECT_NE(refused.find(kNotFromLinked), std::string::npos) << refused;
}

TEST_F(OfficeServerTest, ASecondStartKeepsTheRunningServer) {
  EXPECT_EQ(start_office_server(*app_), port_);
  EXPECT_EQ(raw("GET", "/rpc/ping").status, 200);
}

TEST_F(OfficeServerTest, SlowPeersLeaveRoomForLinkedComputers) {
  testing_support::raise_open_files(4096);
  pair_and_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  // From a host with no credentials: half heads, and pairing bodies that stall.
  testing_support::SlowPeers heads(port_, 150, "GET /rpc/ping HTTP/1.1\r\nHost: h\r\n");
  testing_support::SlowPeers pairs(
      port_, 150, "POST /rpc/pair HTTP/1.1\r\nHost: h\r\nContent-Length: 4000\r\n\r\n{");
  ASSERT_EQ(heads.size() + pairs.size(), 300u);
  ASSERT_TRUE(testing_support::wait_taken_in(port_));
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rev = net_call("sync_rev", std::nullopt);
    ASSERT_TRUE(rev) << rev.error();
    EXPECT_TRUE(rev->find("rev"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << round;
    heads.trickle();
    pairs.trickle(' ');
  }
  heads.close_all();
  pairs.close_all();
  EXPECT_EQ(raw("GET", "/rpc/ping").status, 200);
  EXPECT_TRUE(net_call("sync_rev", std::nullopt));
}

// Sends HEAD on a new connection to PORT; the connection and the first
// reply head the server sends on it (waited for at most 20 s).
std::pair<int, std::string> send_head(std::uint16_t port, const std::string& head,
                                      const char* from = nullptr) {
  int fd = testing_support::connect_loopback(port, from);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[512];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return {fd, reply};
}

// The head of a sealed POST to PATH that LINK's computer would send for a
// body of LENGTH bytes sent at SENT, up to and including its blank line.
std::string proven_head(const ClientLink& link, std::string_view path, std::size_t length,
                        std::uint64_t sent = clock_ms(), std::string_view more = {}) {
  const std::string nonce = crypto::random_bytes(kNonceBytes);
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + *link.device +
         "\r\nX-Orvel-Auth: " +
         head_authenticator(link.key, *link.device, path, nonce, sent, length) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string(more) + "\r\n";
}

std::string with_expect(const std::string& head) {
  return head.substr(0, head.size() - 2) + "Expect: 100-continue\r\n\r\n";
}

TEST_F(OfficeServerTest, AHeadThatDoesNotProveTheKeyIsRefusedBeforeItsBody) {
  testing_support::raise_open_files(4096);
  pair_and_link();
  const ClientLink link = **client_link().lock();
  const std::string device = *link.device;
  constexpr std::size_t kBig = 119u << 20;
  const std::string stranger_key = crypto::random_bytes(32);
  const auto authenticator = [&](std::string_view key, std::string_view path, std::size_t length,
                                 std::uint64_t sent) {
    return head_authenticator(key, device, path, crypto::random_bytes(kNonceBytes), sent, length);
  };
  const std::string head = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + device +
                           "\r\nExpect: 100-continue\r\n";
  const std::string length = "Content-Length: " + std::to_string(kBig) + "\r\n";
  // What a host that knows the id, not the key, can send under it.
  const std::string replayed = proven_head(link, "/rpc/call", kBig);
  struct Case {
    std::string request;
    std::string_view text;
  } cases[] = {
      {head + length + "\r\n", kNotFromLinked},
      {head + length + "X-Orvel-Auth: " +
           authenticator(stranger_key, "/rpc/call", kBig, clock_ms()) + "\r\n\r\n",
       kNotFromLinked},
      {head + "Transfer-Encoding: chunked\r\nX-Orvel-Auth: " +
           authenticator(link.key, "/rpc/call", 0, clock_ms()) + "\r\n\r\n",
       kNotFromLinked},
      // Seen on the way: a head for another length, another path, an old one,
      // or one sent again.
      {head + length + "X-Orvel-Auth: " + authenticator(link.key, "/rpc/call", 300, clock_ms()) +
           "\r\n\r\n",
       kNotFromLinked},
      {head + length + "X-Orvel-Auth: " + authenticator(link.key, "/rpc/upload", kBig, clock_ms()) +
           "\r\n\r\n",
       kNotFromLinked},
      {head + length + "X-Orvel-Auth: " +
           authenticator(link.key, "/rpc/call", kBig, clock_ms() - kClockWindowMs - 1000) +
           "\r\n\r\n",
       kClockApart},
      {with_expect(replayed), kNotFromLinked},
  };
  const auto strangers_then_calls = [&] {
    std::vector<int> held;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
      for (const Case& c : cases) {
        auto [fd, reply] = send_head(port_, c.request, from);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << from << ": " << reply;
        EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
        ::send(fd, "xxxx", 4, MSG_NOSIGNAL);  // and it goes on sending
        held.push_back(fd);
      }
    }
    // The computer signs in and its calls answer, from room no stranger took.
    auto user = net_login("admin", "secret-pass");
    EXPECT_TRUE(user) << user.error();
    for (int i = 0; i < 3; ++i) {
      auto rev = net_call("sync_rev", std::nullopt);
      EXPECT_TRUE(rev) << rev.error();
    }
    for (int fd : held) ::close(fd);
  };
  // The first of these heads, sent once, is the computer's own.
  auto [first, taken] = send_head(port_, with_expect(replayed));
  EXPECT_TRUE(taken.starts_with("HTTP/1.1 100 Continue")) << taken;
  ::close(first);
  strangers_then_calls();
  // After the main device's server starts again, the same.
  stop_office_server();
  port_ = start_server();
  (*client_link().lock())->server = base();
  strangers_then_calls();
}

TEST_F(OfficeServerTest, UnopenedBodiesAreChargedToTheDeviceThatProvedItsKey) {
  stop_office_server();
  ASSERT_TRUE(start_office_server(*app_, OfficeBudgets{64 * 1024, 96 * 1024, 8 * 1024, 1}));
  port_ = read_office_server_state().port;
  pair_and_link("ب");
  const ClientLink b = **client_link().lock();
  pair_and_link("أ");
  const ClientLink a = **client_link().lock();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  struct Case {
    const ClientLink* link;
    std::size_t length;
    std::string_view status;
    std::string_view text;
  } cases[] = {
      {&a, 60 * 1024, "HTTP/1.1 100 Continue", ""},
      {&a, 65 * 1024, "HTTP/1.1 413", kTooBig},        // more than a device may send
      {&a, 8 * 1024, "HTTP/1.1 429", kDeviceSending},  // past its own share, with the 60
      {&a, 3 * 1024, "HTTP/1.1 100 Continue", ""},     // within it, from its own room
      {&b, 40 * 1024, "HTTP/1.1 429", kMainBusy},      // past the shared pool
      {&b, 8 * 1024, "HTTP/1.1 100 Continue", ""},     // from its own room
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    auto [fd, reply] = send_head(port_, with_expect(proven_head(*c.link, "/rpc/upload", c.length)));
    EXPECT_TRUE(reply.starts_with(c.status)) << c.length << ": " << reply;
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
    if (c.status == "HTTP/1.1 429") {
      EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
    }
    held.push_back(fd);
  }
  // A's calls still pass beside its held bodies.
  EXPECT_TRUE(net_call("sync_rev", std::nullopt));
  // Once the bodies go, their room is given back.
  for (int fd : held) ::close(fd);
  std::string again;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    auto [fd, reply] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    ::close(fd);
    again = reply;
    if (!again.starts_with("HTTP/1.1 429")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(again.starts_with("HTTP/1.1 100 Continue")) << again;
}

TEST_F(OfficeServerTest, ALinkedComputerTriesABusyMainDeviceAgainAfterItsRetryAfter) {
  stop_office_server();
  ASSERT_TRUE(start_office_server(*app_, OfficeBudgets{64 * 1024, 64 * 1024, 0, 1}));
  port_ = read_office_server_state().port;
  pair_and_link("ب");
  const ClientLink b = **client_link().lock();
  pair_and_link("أ");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const auto hold_pool = [&] {
    auto [fd, reply] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue")) << reply;
    return fd;
  };
  using Clock = std::chrono::steady_clock;
  // Heads the main device has taken as proven (each try of a call is one).
  const auto proven_heads = [] {
    auto nonces = office_state().nonces.lock();
    return nonces ? (*nonces)->records() : std::size_t{0};
  };
  // B's upload holds the whole pool until A's call has been turned away
  // once: A's call waits and passes.
  int fd = hold_pool();
  const std::size_t before = proven_heads();
  std::thread release([&, fd] {
    EXPECT_TRUE(testing_support::wait_until([&] { return proven_heads() > before; }));
    ::close(fd);
  });
  auto t0 = Clock::now();
  auto rev = net_call("sync_rev", std::nullopt);
  release.join();
  EXPECT_TRUE(rev) << rev.error();
  EXPECT_GE(proven_heads(), before + 2) << "A tried again";
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(1)) << "after the Retry-After";
  // Held on, the pool stays full: a few tries, each after its Retry-After,
  // then the busy text.
  std::string reply;
  testing_support::wait_until([&] {
    auto [held, r] = send_head(port_, with_expect(proven_head(b, "/rpc/upload", 64 * 1024)));
    reply = r;
    if (reply.starts_with("HTTP/1.1 100")) {
      fd = held;
      return true;
    }
    ::close(held);
    return false;
  });
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 100")) << reply;
  t0 = Clock::now();
  EXPECT_EQ(net_call("sync_rev", std::nullopt).error(), kMainBusy);
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(kBusyRetries));
  ::close(fd);
}

TEST(DeviceTime, IsUtcPlusThreeHoursWithoutSummerTime) {
  EXPECT_EQ(device_time_text_at(0), "1970-01-01 03:00");
  EXPECT_EQ(device_time_text_at(-5), "1970-01-01 03:00");
  EXPECT_EQ(device_time_text_at(1'704'056'400), "2024-01-01 00:00");  // 2023-12-31 21:00 UTC
  EXPECT_EQ(device_time_text_at(1'719'791'999), "2024-07-01 02:59");
}

TEST_F(OfficeServerTest, BusyPortIsReportedUntilAStartSucceeds) {
  stop_office_server();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(holder, 1);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  ::setenv("ORVEL_NET_PORT", busy.c_str(), 1);
  const std::string text =
      "مش قادر أفتح البورت " + busy + " (ممكن برنامج تاني ماسكه): Address already in use";
  EXPECT_EQ(start_office_server(*app_).error(), text);

  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto status = net_server_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->port);
  EXPECT_TRUE(status->urls.empty());
  EXPECT_EQ(status->error, text);
  stop_office_server();
  EXPECT_EQ(net_server_status(*state_)->error, text);  // a stop keeps the last failure

  ::close(holder);
  ::setenv("ORVEL_NET_PORT", "0", 1);
  ASSERT_TRUE(start_office_server(*app_));
  EXPECT_FALSE(net_server_status(*state_)->error);
}

}  // namespace
}  // namespace orvel::net
