#include "app/mobile/site_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "app/cmd/users.h"
#include "app/mobile/site_testing.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/slow_peers.h"
#include "core/base64.h"
#include "core/failure_text.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "store/mobile.h"
#include "store/settings.h"

namespace orvel::mobile {
namespace {

namespace fs = std::filesystem;
using testing_support::SiteTest;

const std::string kUnpairedBody = R"({"error":")" + std::string(kPhoneUnpaired) + R"("})";

class SiteServer : public SiteTest {
 protected:
  std::string token() { return paired_token(admin_.id); }
};

TEST_F(SiteServer, RoutesAndStatuses) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* type;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/?t=abc", 200, "text/html; charset=utf-8"},
      {"GET", "/m", 200, "text/html; charset=utf-8"},
      {"GET", "/index.html", 404, "application/json; charset=utf-8"},
      {"HEAD", "/", 404, "application/json; charset=utf-8"},
      {"PUT", "/api/updates", 404, "application/json; charset=utf-8"},
      {"GET", "/api/updates", 404, "application/json; charset=utf-8"},
      {"POST", "/api/data", 404, "application/json; charset=utf-8"},
      {"POST", "/", 404, "application/json; charset=utf-8"},
      {"OPTIONS", "/anything", 204, ""},
  };
  for (const Case& c : cases) {
    auto sent = request(c.method, c.target);
    EXPECT_EQ(sent.reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(sent.reply.content_type, c.type) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(sent.reply.body, R"({"error":"مش موجود"})");
    }
  }
  auto page = request("GET", "/m").reply;
  EXPECT_EQ(net::find_header(page.headers, "Cache-Control"), "no-cache");
  EXPECT_NE(page.body.find("<title>أورفل — الموقع</title>"), std::string::npos);
  // The page and the server name the app's origin alike.
  EXPECT_NE(page.body.find("const ASSET_ORIGIN = '" + std::string(kAssetOrigin) + "';"),
            std::string::npos);
  EXPECT_EQ(kAssetOrigin.size(), 37u);
}

TEST_F(SiteServer, CorsOnlyForTheAppsOwnOrigin) {
  const std::string upper = "https://AppAssets.androidplatform.net";
  for (const auto& [origin, cors] :
       {std::pair{std::string(kAssetOrigin), true}, std::pair{upper, false},
        std::pair{std::string("http://evil.example"), false}, std::pair{std::string(), false}}) {
    net::HttpHeaders headers;
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    for (const char* target : {"/api/ping", "/api/data", "/nothing"}) {
      auto reply = request("GET", target, headers).reply;
      EXPECT_EQ(net::find_header(reply.headers, "Access-Control-Allow-Origin").has_value(), cors)
          << origin << target;
    }
    auto options = request("OPTIONS", "/api/updates", headers).reply;
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.body, "");
    if (cors) {
      net::HttpHeaders want = {{"Access-Control-Allow-Origin", std::string(kAssetOrigin)},
                               {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                               {"Access-Control-Allow-Headers", "Content-Type, X-Orvel-Token"},
                               {"Access-Control-Allow-Private-Network", "true"},
                               {"Access-Control-Max-Age", "600"},
                               {"Vary", "Origin"}};
      EXPECT_EQ(options.headers, want);
    } else {
      EXPECT_TRUE(options.headers.empty()) << origin;
    }
    // The page never carries them.
    EXPECT_FALSE(net::find_header(request("GET", "/", headers).reply.headers,
                                  "Access-Control-Allow-Origin"));
  }
  // The update route's refusals before the body carry them too.
  auto refused = request("POST", "/api/updates", {{"Origin", std::string(kAssetOrigin)}}, "{}");
  EXPECT_TRUE(refused.screened_out);
  EXPECT_EQ(refused.reply.status, 401);
  EXPECT_TRUE(net::find_header(refused.reply.headers, "Access-Control-Allow-Origin"));
}

TEST_F(SiteServer, TheTokenAndItsUser) {
  auto ping = [&](const std::string& t) {
    return request("GET", "/api/ping", {{"x-orvel-token", t}}).reply.body;
  };
  EXPECT_EQ(request("GET", "/api/ping").reply.body, R"({"app":"Orvel","ok":true,"paired":false})");
  const std::string t = token();
  EXPECT_EQ(ping(t), R"({"app":"Orvel","ok":true,"paired":true})");
  EXPECT_EQ(ping(t.substr(0, 15)), R"({"app":"Orvel","ok":true,"paired":false})");

  auto data = request("GET", "/api/data?today=45000", {{"X-Orvel-Token", t}}).reply;
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(net::find_header(data.headers, "Cache-Control"), "no-store");
  EXPECT_TRUE(data.body.starts_with(R"({"projects":[)")) << data.body;
  for (const auto& headers : {net::HttpHeaders{}, net::HttpHeaders{{"X-Orvel-Token", "nope"}}}) {
    auto refused = request("GET", "/api/data", headers).reply;
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, kUnpairedBody);
  }

  // The phone works for its pairing user only while that user is active
  // and may change data.
  auto viewer = add_user(*state, "viewer", "مشاهد", "password-1", "viewer");
  ASSERT_TRUE(viewer) << viewer.error();
  const std::string vt = paired_token(viewer->id, "ffeeddccbbaa99887766554433221100ffeeddcc");
  EXPECT_EQ(request("GET", "/api/data", {{"X-Orvel-Token", vt}}).reply.status, 401);
  EXPECT_EQ(ping(vt), R"({"app":"Orvel","ok":true,"paired":false})");
  auto engineer = add_user(*state, "eng", "مهندس", "password-1", "engineer");
  ASSERT_TRUE(engineer);
  const std::string et = paired_token(engineer->id, "aaaaddccbbaa99887766554433221100ffeeddcc");
  EXPECT_EQ(request("GET", "/api/data", {{"X-Orvel-Token", et}}).reply.status, 200);
  {
    auto db = state->db.lock();
    ASSERT_TRUE(sql::execute(**db, "UPDATE users SET active=0 WHERE id=?", engineer->id));
  }
  EXPECT_EQ(request("GET", "/api/data", {{"X-Orvel-Token", et}}).reply.status, 401);
  {
    auto db = state->db.lock();
    ASSERT_TRUE(revoke_device(**db, 1));
  }
  EXPECT_EQ(ping(t), R"({"app":"Orvel","ok":true,"paired":false})");
}

// A phone that calls while the program closes is told so, and keeps its
// pairing: only a token that is not paired answers 401.
TEST_F(SiteServer, AProgramThatClosesKeepsThePhonesPairing) {
  const std::string t = token();
  {
    auto db = state->db.lock();
    ASSERT_TRUE(db);
    db->close();  // as the program's end leaves it
  }
  const std::string closing = R"({"error":")" + std::string(kClosingText) + R"("})";
  auto data = request("GET", "/api/data", {{"X-Orvel-Token", t}}).reply;
  EXPECT_EQ(data.status, 503);
  EXPECT_EQ(data.body, closing);
  auto batch = request("POST", "/api/updates", {{"X-Orvel-Token", t}}, R"({"updates":[]})");
  EXPECT_TRUE(batch.screened_out);
  EXPECT_EQ(batch.reply.status, 503);
  EXPECT_EQ(batch.reply.body, closing);
}

TEST_F(SiteServer, TheUpdateRouteKnowsItsPhoneBeforeTheBody) {
  const std::string t = token();
  auto screened = [&](net::HttpHeaders headers, std::uint64_t declared) {
    net::HttpRequest r;
    r.method = "POST";
    r.target = r.path = "/api/updates";
    r.headers = std::move(headers);
    r.content_length = declared;
    return service_.screen(r);
  };
  // A bad token wins over any size.
  auto bad = screened({{"X-Orvel-Token", "nope"}}, 100ull << 20).refusal;
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  auto big = screened({{"X-Orvel-Token", t}}, kUpdatesBodyMax + 1).refusal;
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, R"({"error":")" + std::string(kBodyTooBig) + R"("})");
  {
    auto fits = screened({{"X-Orvel-Token", t}}, kUpdatesBodyMax);
    EXPECT_FALSE(fits.refusal);
    EXPECT_EQ(fits.body_max, kUpdatesBodyMax);
    EXPECT_TRUE(fits.heavy);
    // The phone's one batch is under way: the next waits for its end.
    auto next = screened({{"X-Orvel-Token", t}}, 10).refusal;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 429);
  }

  auto sent = request("POST", "/api/updates", {{"X-Orvel-Token", t}}, R"({"updates":[]})");
  EXPECT_EQ(sent.reply.status, 200);
  EXPECT_EQ(sent.reply.body, R"({"applied":0,"results":[]})");
  auto wrong = request("POST", "/api/updates", {{"X-Orvel-Token", t}}, R"({"other":1})");
  EXPECT_EQ(wrong.reply.status, 400);
  EXPECT_TRUE(wrong.reply.body.starts_with(R"({"error":"بيانات غلط: )")) << wrong.reply.body;
}

TEST_F(SiteServer, StartStopAndAPortInUse) {
  auto port = start_site_server(*app_);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(start_site_server(*app_).value_or(0), *port);
  EXPECT_EQ(site_server_port(), *port);
  net::HttpCall call;
  call.method = "GET";
  call.url = "http://127.0.0.1:" + std::to_string(*port) + "/api/ping";
  EXPECT_EQ(net::http_call(call).status, 200);
  stop_site_server();
  EXPECT_FALSE(site_server_port());
  EXPECT_EQ(net::http_call(call).status, 0);

  // Another program holds the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string held = std::to_string(ntohs(addr.sin_port));
  ::setenv("ORVEL_SITE_PORT", held.c_str(), 1);
  auto failed = start_site_server(*app_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "مش قادر أفتح البورت " + held + " (ممكن برنامج تاني ماسكه): Address already in use");
  EXPECT_EQ(site_last_error(), failed.error());
  ::close(fd);
  ::setenv("ORVEL_SITE_PORT", "0", 1);
  ASSERT_TRUE(start_site_server(*app_));
  EXPECT_FALSE(site_last_error());
}

TEST_F(SiteServer, SlowPeersLeaveRoomForPhones) {
  testing_support::raise_open_files(4096);
  const std::string t = token();
  auto port = start_site_server(*app_);
  ASSERT_TRUE(port) << port.error();
  testing_support::SlowPeers heads(*port, 150, "GET /api/ping HTTP/1.1\r\nHost: h\r\n");
  testing_support::SlowPeers bodies(*port, 150,
                                    "POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: " + t +
                                        "\r\nContent-Length: 9000\r\n\r\n{");
  ASSERT_EQ(heads.size() + bodies.size(), 300u);
  ASSERT_TRUE(testing_support::wait_taken_in(*port));
  net::HttpCall call;
  call.method = "GET";
  call.url = "http://127.0.0.1:" + std::to_string(*port) + "/api/ping";
  call.headers = {{"X-Orvel-Token", t}};
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = net::http_call(call);
    EXPECT_EQ(r.body, R"({"app":"Orvel","ok":true,"paired":true})");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << round;
    heads.trickle();
    bodies.trickle(' ');
  }
  heads.close_all();
  bodies.close_all();
  EXPECT_EQ(net::http_call(call).status, 200);
}

// Sends TEXT on a new connection and keeps it open; the descriptor.
int open_with(std::uint16_t port, std::string_view text) {
  int fd = testing_support::connect_loopback(port);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return fd;
}

// What the server sends on FD until it closes it (at most 5 s); closes FD.
std::string reply_on(int fd) {
  std::string reply = testing_support::read_until_closed(fd, std::chrono::seconds(5));
  ::close(fd);
  return reply;
}

std::string batch_head(const std::string& token, std::size_t length) {
  return "POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: " + token +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// An empty batch padded with spaces to LENGTH bytes.
std::string empty_batch(std::size_t length) {
  std::string body = R"({"updates":[]})";
  body.resize(length, ' ');
  return body;
}

class SiteBudgetsTest : public SiteServer {
 protected:
  void start(const SiteBudgets& budgets) {
    net::HttpService service = site_service(*app_, budgets);
    // Counts the heads the service has judged (a batch taken holds its room
    // from then on), for a test to wait on.
    service.screen = [this, inner = std::move(service.screen)](const net::HttpRequest& r) {
      net::Admission judged = inner(r);
      ++screened_;
      return judged;
    };
    auto server = net::HttpServer::start("127.0.0.1", 0, site_limits(), std::move(service));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  std::uint16_t port() const { return server_->port(); }

  std::string ping(const std::string& token) {
    net::HttpCall call;
    call.method = "GET";
    call.url = "http://127.0.0.1:" + std::to_string(port()) + "/api/ping";
    call.headers = {{"X-Orvel-Token", token}};
    return net::http_call(call).body;
  }

  // Waits until the server has judged N heads in all.
  void wait_screened(int n) {
    EXPECT_TRUE(testing_support::wait_until([&] { return screened_ >= n; })) << screened_;
  }

  std::unique_ptr<net::HttpServer> server_;
  std::atomic<int> screened_{0};
};

TEST_F(SiteBudgetsTest, BatchesStillArrivingAreBoundedPerPhoneAndInTotal) {
  start(SiteBudgets{1000, 1500, 0, {}});
  const std::string a = token();
  const std::string b = paired_token(admin_.id, "b0112233445566778899aabbccddeeff00112233");
  // Phone A's batch arrives slowly.
  int slow = open_with(port(), batch_head(a, 900) + "{");
  wait_screened(1);
  struct Case {
    std::string token;
    std::size_t length;
    std::string_view status;
    std::string_view text;
  } cases[] = {
      {a, 20, "HTTP/1.1 429", kBatchUnderway},  // one batch at a time
      {b, 700, "HTTP/1.1 429", kSiteBusy},      // 900 + 700 passes the total
      {b, 1001, "HTTP/1.1 413", kBodyTooBig},   // over one phone's share
      {b, 600, "HTTP/1.1 200", R"({"applied":0,"results":[]})"},
  };
  for (const Case& c : cases) {
    // A refusal comes before the body: only the taken batch sends one.
    const bool taken = c.status == "HTTP/1.1 200";
    std::string reply = reply_on(
        open_with(port(), batch_head(c.token, c.length) + (taken ? empty_batch(c.length) : "")));
    EXPECT_TRUE(reply.starts_with(c.status)) << c.length << ": " << reply;
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
  }
  EXPECT_EQ(ping(b), R"({"app":"Orvel","ok":true,"paired":true})");
  // Once A's batch is gone, its room is given back.
  ::close(slow);
  std::string again;
  testing_support::wait_until([&] {
    again = reply_on(open_with(port(), batch_head(b, 900) + empty_batch(900)));
    return !again.starts_with("HTTP/1.1 429");
  });
  EXPECT_TRUE(again.starts_with("HTTP/1.1 200")) << again;
}

TEST_F(SiteBudgetsTest, ABatchIsCheckedAgainRightBeforeItIsStored) {
  start(SiteBudgets{});
  auto engineer = add_user(*state, "eng", "مهندس", "password-1", "engineer");
  ASSERT_TRUE(engineer) << engineer.error();
  const std::string revoked = token();
  const std::string demoted =
      paired_token(engineer->id, "e0112233445566778899aabbccddeeff00112233");
  const std::string kept = paired_token(admin_.id, "c0112233445566778899aabbccddeeff00112233");
  const auto body = [&](const std::string& uid) {
    return R"({"updates":[{"uid":")" + uid + R"(","project_id":)" + std::to_string(project_) +
           R"(,"act_id":"A","at":"2026-01-02 10:00","pct":0.5}]})";
  };
  // Each batch's head passes the check; the rest of its body arrives after
  // the change.
  std::vector<std::pair<int, std::string>> open;
  for (const auto& [t, uid] :
       {std::pair{revoked, "r1"}, std::pair{demoted, "d1"}, std::pair{kept, "k1"}}) {
    const std::string whole = body(uid);
    open.emplace_back(open_with(port(), batch_head(t, whole.size()) + whole.substr(0, 10)),
                      whole.substr(10));
  }
  wait_screened(3);
  {
    auto db = state->db.lock();
    ASSERT_TRUE(revoke_device(**db, 1));
    ASSERT_TRUE(sql::execute(**db, "UPDATE users SET role='viewer' WHERE id=?", engineer->id));
  }
  std::vector<std::string> replies;
  for (auto& [fd, rest] : open) {
    ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    replies.push_back(reply_on(fd));
  }
  EXPECT_TRUE(replies[0].starts_with("HTTP/1.1 401")) << replies[0];
  EXPECT_NE(replies[0].find(kPhoneUnpaired), std::string::npos);
  EXPECT_TRUE(replies[1].starts_with("HTTP/1.1 401")) << replies[1];
  EXPECT_NE(replies[2].find(R"({"applied":1,)"), std::string::npos) << replies[2];
  auto db = state->db.lock();
  auto uids = sql::query(**db, "SELECT group_concat(uid) FROM site_updates");
  ASSERT_TRUE(uids);
  ASSERT_TRUE(uids->step().value_or(false));
  std::optional<std::string> stored;
  ASSERT_TRUE(sql::read_columns(*uids, stored));
  EXPECT_EQ(stored, "k1");
}

TEST_F(SiteBudgetsTest, EachPhoneKeepsRoomThatOtherTokensCannotTake) {
  start(SiteBudgets{1000, 1500, 400, {}});
  std::vector<std::string> holders;
  for (const char* t :
       {"a0112233445566778899aabbccddeeff00112233", "b0112233445566778899aabbccddeeff00112233",
        "c0112233445566778899aabbccddeeff00112233"})
    holders.push_back(paired_token(admin_.id, t));
  const std::string fourth = paired_token(admin_.id, "d0112233445566778899aabbccddeeff00112233");
  // Three tokens hold bodies still arriving: two fill the shared pool, the
  // third its own room.
  std::vector<int> held;
  for (const auto& [token, length] :
       {std::pair{holders[0], 900}, std::pair{holders[1], 600}, std::pair{holders[2], 400}}) {
    held.push_back(open_with(port(), batch_head(token, std::size_t(length)) + "{"));
  }
  wait_screened(3);
  EXPECT_TRUE(reply_on(open_with(port(), batch_head(holders[2], 10) + empty_batch(10)))
                  .starts_with("HTTP/1.1 429"));
  // The fourth phone's batch is stored from its own room; a larger one,
  // which would need the pool, waits.
  std::string batch = R"({"updates":[{"uid":"d1","project_id":)" + std::to_string(project_) +
                      R"(,"act_id":"A","at":"2026-01-02 10:00","pct":0.5}]})";
  const std::string stored = reply_on(open_with(port(), batch_head(fourth, batch.size()) + batch));
  EXPECT_TRUE(stored.starts_with("HTTP/1.1 200")) << stored;
  EXPECT_NE(stored.find(R"({"applied":1,)"), std::string::npos) << stored;
  const std::string larger = reply_on(open_with(port(), batch_head(fourth, 401)));
  EXPECT_TRUE(larger.starts_with("HTTP/1.1 429")) << larger;
  EXPECT_NE(larger.find(kSiteBusy), std::string::npos);
  EXPECT_NE(larger.find("Retry-After: 10\r\n"), std::string::npos);
  for (int fd : held) ::close(fd);
}

std::string jpeg(char fill, std::size_t n = 300) {
  return std::string("\xFF\xD8", 2) + std::string(n, fill) + std::string("\xFF\xD9", 2);
}

// A batch of updates of activity A, each "uid:pct" (pct "null" for none)
// with one photo.
std::string photo_batch(std::int64_t project,
                        std::vector<std::pair<std::string, std::string>> ups) {
  std::string body = R"({"updates":[)";
  for (std::size_t i = 0; i < ups.size(); ++i) {
    body += (i ? "," : "") + std::string(R"({"uid":")") + ups[i].first + R"(","project_id":)" +
            std::to_string(project) + R"(,"act_id":"A","at":"2026-01-02 10:00","pct":)" +
            ups[i].second + R"(,"photos":["data:image/jpeg;base64,)" +
            base64_encode(jpeg(char('a' + i))) + R"("]})";
  }
  return body + "]}";
}

// A batch posted by TOKEN through a socket of its own: the protocol and
// status ("HTTP/1.1 200") and the reply's JSON (null when it is none).
struct Posted {
  std::string status;
  json::Value body;
};
Posted post_batch(std::uint16_t port, const std::string& token, const std::string& body) {
  const int fd = open_with(port, batch_head(token, body.size()) + body);
  const std::string reply = testing_support::read_until_closed(fd, std::chrono::seconds(60));
  ::close(fd);
  const auto at = reply.find("\r\n\r\n");
  return {reply.substr(0, 12),
          json::parse(at == std::string::npos ? "" : reply.substr(at + 4)).value_or(json::Value())};
}

// The results of a reply to a batch.
const std::vector<json::Value>& results_of(const json::Value& reply) {
  static const std::vector<json::Value> none;
  const json::Value* r = reply.find("results");
  return r && r->is_array() ? r->as_array() : none;
}

std::vector<std::int64_t> photos_left(const json::Value& result) {
  std::vector<std::int64_t> left;
  if (const json::Value* l = result.find("photos_left"); l && l->is_array())
    for (const json::Value& i : l->as_array()) left.push_back(std::int64_t(i.to_double()));
  return left;
}

TEST_F(SiteBudgetsTest, PhotosPastAPhonesDayOrTheDisksFloorStayOnThePhone) {
  struct Case {
    PhotoLimits limits;
    std::string_view why;
  } cases[] = {
      {{500, 0}, kPhotosDayFull},                      // room for one photo of 304 bytes today
      {{1ull << 30, UINT64_MAX / 2}, kPhotosDiskLow},  // the disk is already below its floor
  };
  int round = 0;
  for (const Case& c : cases) {
    SiteBudgets budgets;
    budgets.photos = c.limits;
    server_.reset();
    start(budgets);
    const std::string t = "e" + std::to_string(round) + "112233445566778899aabbccddeeff00112233";
    paired_token(admin_.id, t);
    const std::string p = std::to_string(round++);
    const std::string body =
        photo_batch(project_, {{"first" + p, "0.2"}, {"second" + p, "0.4"}, {"only" + p, "null"}});
    const std::string reply = reply_on(open_with(port(), batch_head(t, body.size()) + body));
    const std::string why(c.why);
    const bool day = c.why == kPhotosDayFull;
    // The first photo fits a phone's day; past it, and past the floor, the
    // update's data is stored and its photo is named as left on the phone;
    // photos alone are no update yet.
    const std::string first = day ? R"({"new":true,"ok":true,"uid":"first)" + p + "\"}"
                                  : R"({"new":true,"ok":true,"photos_error":")" + why +
                                        R"(","photos_left":[0],"uid":"first)" + p + "\"}";
    EXPECT_NE(reply.find(R"({"applied":2,"results":[)" + first +
                         R"(,{"new":true,"ok":true,)"
                         R"("photos_error":")" +
                         why + R"(","photos_left":[0],"uid":"second)" + p + R"("},{"error":")" +
                         why + R"(","ok":false,"photos_error":")" + why +
                         R"(","photos_left":[0],"uid":"only)" + p + R"("}]})"),
              std::string::npos)
        << reply;
    // An update refused for its own sake (closing an activity the
    // inspection gate holds) is refused whole: its photo is not one the
    // phone keeps to send again.
    {
      auto db = state->db.lock();
      ASSERT_TRUE(sql::execute(**db, "UPDATE prj_activities SET name='بلوك' WHERE act_id='A'"));
      ASSERT_TRUE(set_setting(**db, "qa_gate", "1"));
    }
    const std::string gated = photo_batch(project_, {{"shut" + p, "1"}});
    EXPECT_NE(reply_on(open_with(port(), batch_head(t, gated.size()) + gated))
                  .find(R"({"applied":0,"results":[{"error":"«بلوك» محتاج استلام جودة مقبول قبل )"
                        R"(ما يتقفل — ابعت التحديث تاني بعد ما المكتب يسجّل الاستلام على أورفل",)"
                        R"("ok":false,"uid":"shut)" +
                        p + R"("}]})"),
              std::string::npos);
    // The database still writes: both updates' progress is there.
    auto db = state->db.lock();
    auto rows = sql::query(**db,
                           "SELECT group_concat(uid || ':' || photos, ' ') FROM site_updates "
                           "WHERE uid IN (?, ?, ?)",
                           "first" + p, "second" + p, "only" + p);
    ASSERT_TRUE(rows && rows->step().value_or(false));
    std::optional<std::string> stored;
    ASSERT_TRUE(sql::read_columns(*rows, stored));
    EXPECT_EQ(stored, day ? "first" + p + R"(:["first)" + p + R"(_0.jpg"] second)" + p + ":[]"
                          : "first" + p + ":[] second" + p + ":[]");
  }
}

// A tmpfs over FOLDER with few files allowed, unmounted when it goes; none
// when mounting is not possible here.
class TinyFileSystem {
 public:
  static std::unique_ptr<TinyFileSystem> over(const fs::path& folder) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m,nr_inodes=64") != 0) return nullptr;
    return std::unique_ptr<TinyFileSystem>(new TinyFileSystem(folder));
  }
  ~TinyFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }

 private:
  explicit TinyFileSystem(fs::path folder) : folder_(std::move(folder)) {}
  fs::path folder_;
};

// Files of one byte made in FOLDER until the file system has room for no
// more; removing them makes room again.
std::vector<fs::path> fill_with_files(const fs::path& folder) {
  std::vector<fs::path> made;
  for (int i = 0; i < 100000; ++i) {
    const fs::path f = folder / ("filler-" + std::to_string(i));
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) break;
    ::close(fd);
    made.push_back(f);
  }
  return made;
}

// While it lives, no file of this process may grow past LIMIT bytes: a
// write past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// A photo that could not be written, whatever the cause, is named as left
// on the phone with the reason, beside the update's data that was stored;
// photos alone are no update yet. Once the office can write them, the same
// photos sent again are stored.
TEST_F(SiteBudgetsTest, PhotosThatCouldNotBeWrittenStayOnThePhoneUntilTheyCanBe) {
  SiteBudgets budgets;
  budgets.photos.free_floor = 0;  // the disk's floor is not what refuses them here
  start(budgets);
  const std::string t = token();
  const fs::path photos = data_dir() / "site_photos" / std::to_string(project_);
  const std::string two_photos = R"("photos":["data:image/jpeg;base64,)" +
                                 base64_encode(jpeg('x')) + R"(",")" + base64_encode(jpeg('y')) +
                                 R"("]})";
  auto update = [&](const std::string& uid, const std::string& pct) {
    return R"({"uid":")" + uid + R"(","project_id":)" + std::to_string(project_) +
           R"(,"act_id":"A","at":"2026-01-02 10:00","pct":)" + pct + "," + two_photos;
  };
  auto post = [&](const std::string& updates) {
    Posted sent = post_batch(port(), t, R"({"updates":[)" + updates + "]}");
    EXPECT_EQ(sent.status, "HTTP/1.1 200");
    return sent.body;
  };
  auto file_bytes = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto text_of = [](const json::Value& result, const char* key) {
    const json::Value* v = result.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };

  struct Block {
    const char* what;
    std::function<std::function<void()>()> block;  // the way back
    std::string why;                               // what the reason begins with
  };
  std::unique_ptr<TinyFileSystem> tiny;
  const Block blocks[] = {
      {"a file where the project's photo folder goes",
       [&] {
         fs::create_directories(photos.parent_path());
         std::ofstream(photos) << "x";
         return std::function<void()>([&] { fs::remove(photos); });
       },
       std::string(kPhotosNotWritten) + ": " + system_failure_text(ENOTDIR)},
      {"files of the process may not grow",
       [&] {
         fs::create_directories(photos);
         auto limit = std::make_shared<FileSizeLimit>(64);
         return std::function<void()>([limit]() mutable { limit.reset(); });
       },
       std::string(kPhotosNotWritten) + ": " + std::strerror(EFBIG)},
      {"a data folder with no free inodes",
       [&] {
         tiny = TinyFileSystem::over(data_dir());
         if (!tiny) return std::function<void()>();
         fs::create_directories(photos);
         auto fillers = std::make_shared<std::vector<fs::path>>(fill_with_files(data_dir()));
         EXPECT_FALSE(fillers->empty());
         return std::function<void()>([fillers] {
           for (const fs::path& f : *fillers) fs::remove(f);
         });
       },
       std::string(kPhotosDiskLow)},
  };
  int round = 0;
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.what);
    const std::string r = std::to_string(++round);
    std::function<void()> unblock = b.block();
    if (!unblock) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const json::Value refused =
        post(update("data-" + r, "0." + r) + "," + update("alone-" + r, "null"));
    unblock();
    ASSERT_EQ(refused.find("results") ? refused.find("results")->as_array().size() : 0u, 2u)
        << json::write(refused);
    EXPECT_EQ(refused.find("applied")->to_double(), 1.0);
    const json::Value& data = refused.find("results")->as_array()[0];
    EXPECT_TRUE(data.find("ok")->as_bool()) << json::write(data);
    EXPECT_EQ(photos_left(data), (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(text_of(data, "photos_error").starts_with(b.why)) << text_of(data, "photos_error");
    const json::Value& alone = refused.find("results")->as_array()[1];
    EXPECT_FALSE(alone.find("ok")->as_bool()) << json::write(alone);
    EXPECT_EQ(photos_left(alone), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(text_of(alone, "error"), text_of(alone, "photos_error"));
    EXPECT_TRUE(text_of(alone, "error").starts_with(b.why)) << text_of(alone, "error");

    // The phone sends the photos again once the office can write them.
    const json::Value stored = post(update("again-" + r, "null"));
    ASSERT_TRUE(stored.find("results")) << json::write(stored);
    const json::Value& again = stored.find("results")->as_array().at(0);
    EXPECT_TRUE(again.find("ok")->as_bool()) << json::write(again);
    EXPECT_EQ(again.find("photos_left"), nullptr) << json::write(again);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(file_bytes(photos / ("again-" + r + "_" + std::to_string(i) + ".jpg")),
                jpeg(i ? 'y' : 'x'));
    tiny.reset();
  }
}

// A batch cut short by a 401 (the phone's engineer made a viewer for a
// moment) while no photo could be written: the phone never heard which
// photos stayed with it. Sent again, every update stored before names its
// photo as left while it still cannot be written, and gets it stored once
// it can; none is stored twice.
TEST_F(SiteBudgetsTest, PhotosOfABatchCutShortArriveWhenItIsSentAgain) {
  SiteBudgets budgets;
  budgets.photos.free_floor = 0;
  start(budgets);
  auto engineer = add_user(*state, "eng", "مهندس", "password-1", "engineer");
  ASSERT_TRUE(engineer) << engineer.error();
  const std::string t = paired_token(engineer->id);
  constexpr int kUpdates = 500;
  constexpr int kBeforeCut = 195;
  auto photo = [](int u) {
    std::string fill = "photo-" + std::to_string(u) + "-";
    while (fill.size() < 300) fill += fill;
    return std::string("\xFF\xD8", 2) + fill + std::string("\xFF\xD9", 2);
  };
  std::string body = R"({"updates":[)";
  for (int u = 0; u < kUpdates; ++u)
    body +=
        (u ? "," : "") + std::string(R"({"uid":"cut-)") + std::to_string(u) + R"(","project_id":)" +
        std::to_string(project_) +
        R"(,"act_id":"A","at":"2026-01-02 10:00","pct":0.5,"photos":["data:image/jpeg;base64,)" +
        base64_encode(photo(u)) + R"("]})";
  body += "]}";
  const fs::path photos = data_dir() / "site_photos" / std::to_string(project_);
  fs::create_directories(photos.parent_path());
  std::ofstream(photos) << "x";  // where the project's photo folder goes
  {
    // The engineer is made a viewer right after the 195th update is stored.
    auto db = state->db.lock();
    ASSERT_TRUE(sql::execute(**db,
                             "CREATE TEMP TRIGGER demote AFTER INSERT ON site_updates "
                             "WHEN (SELECT count(*) FROM site_updates) = " +
                                 std::to_string(kBeforeCut) +
                                 " BEGIN UPDATE users SET role='viewer' WHERE id=" +
                                 std::to_string(engineer->id) + "; END"));
  }
  const Posted cut = post_batch(port(), t, body);
  ASSERT_EQ(cut.status, "HTTP/1.1 401");
  {
    auto db = state->db.lock();
    ASSERT_EQ(sql::query_i64(**db, "SELECT count(*) FROM site_updates").value_or(-1), kBeforeCut);
    ASSERT_TRUE(sql::execute(**db, "DROP TRIGGER demote"));
    ASSERT_TRUE(sql::execute(**db, "UPDATE users SET role='engineer' WHERE id=?", engineer->id));
  }

  // Sent again while no photo can be written: every photo is named as left.
  const Posted still = post_batch(port(), t, body);
  ASSERT_EQ(still.status, "HTTP/1.1 200") << json::write(still.body);
  EXPECT_EQ(still.body.find("applied")->to_double(), kUpdates - kBeforeCut);
  ASSERT_EQ(results_of(still.body).size(), std::size_t(kUpdates));
  for (int u = 0; u < kUpdates; ++u) {
    const json::Value& r = results_of(still.body)[u];
    ASSERT_TRUE(r.find("ok")->as_bool()) << json::write(r);
    EXPECT_EQ(r.find("new")->as_bool(), u >= kBeforeCut) << u;
    ASSERT_EQ(photos_left(r), std::vector<std::int64_t>{0}) << u << ": " << json::write(r);
  }

  // Sent again once they can be: every photo is stored with its update.
  fs::remove(photos);
  const Posted again = post_batch(port(), t, body);
  ASSERT_EQ(again.status, "HTTP/1.1 200") << json::write(again.body);
  EXPECT_EQ(again.body.find("applied")->to_double(), 0.0);
  ASSERT_EQ(results_of(again.body).size(), std::size_t(kUpdates));
  for (const json::Value& r : results_of(again.body)) {
    EXPECT_EQ(json::write(r),
              R"({"new":false,"ok":true,"uid":")" + r.find("uid")->as_string() + R"("})");
  }
  auto db = state->db.lock();
  auto rows = sql::query(**db, "SELECT uid, photos FROM site_updates ORDER BY rowid");
  ASSERT_TRUE(rows);
  int n = 0;
  ASSERT_TRUE(sql::each_row(*rows, [&](const sql::Statement& r) -> Status {
    const std::string uid = r.text(0).value_or("");
    const std::string u = uid.substr(4);
    EXPECT_EQ(r.text(1).value_or(""), R"([")" + uid + R"(_0.jpg"])");
    std::ifstream in(photos / (uid + "_0.jpg"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), photo(std::stoi(u))) << uid;
    ++n;
    return ok();
  }));
  EXPECT_EQ(n, kUpdates);
  EXPECT_EQ(sql::query_i64(**db, "SELECT count(*) FROM prj_progress WHERE act_id='A' AND pct=0.5")
                .value_or(0),
            1);
}

// Two paired phones: one stores an update under a uid; the other's own
// update under that same uid is refused, never answered as stored, and is
// taken under a uid of its own. The same update sent again word for word
// (the same phone paired anew) is the stored one.
TEST_F(SiteBudgetsTest, AnUpdateIdHeldByAnotherPhoneIsNeverAnsweredAsItsOwn) {
  SiteBudgets budgets;
  budgets.photos.free_floor = 0;
  start(budgets);
  const std::string thief = token();
  const std::string phone = paired_token(admin_.id, "a0112233445566778899aabbccddeeff00112233");
  const std::string id = std::to_string(project_);
  const std::string theirs = R"({"updates":[{"uid":"X","project_id":)" + id +
                             R"(,"act_id":"A","at":"2026-01-02 09:00","pct":0.05,"note":"x"}]})";
  auto mine = [&](const std::string& uid) {
    return R"({"updates":[{"uid":")" + uid + R"(","project_id":)" + id +
           R"(,"act_id":"A","at":"2026-01-02 10:00","pct":0.9,"note":"صب السقف",)"
           R"("photos":["data:image/jpeg;base64,)" +
           base64_encode(jpeg('m')) + R"("]}]})";
  };
  auto stored = [&] {
    auto db = state->db.lock();
    auto st = sql::query(**db,
                         "SELECT group_concat(uid || ' ' || device_id || ' ' || pct || ' ' || "
                         "note || ' ' || photos, ' | ') FROM site_updates");
    std::optional<std::string> text;
    if (st && st->step().value_or(false)) (void)sql::read_columns(*st, text);
    return text.value_or("");
  };
  ASSERT_EQ(json::write(post_batch(port(), thief, theirs).body),
            R"({"applied":1,"results":[{"new":true,"ok":true,"uid":"X"}]})");
  const Posted refused = post_batch(port(), phone, mine("X"));
  EXPECT_EQ(refused.status, "HTTP/1.1 200");
  EXPECT_EQ(json::write(refused.body), R"({"applied":0,"results":[{"error":")" +
                                           std::string(kUidTaken) +
                                           R"(","ok":false,"uid":"X","uid_taken":true}]})");
  EXPECT_EQ(stored(), "X 1 0.05 x []");
  EXPECT_FALSE(fs::exists(data_dir() / "site_photos" / id));
  // The phone sends it again under a uid of its own: it is taken.
  EXPECT_EQ(json::write(post_batch(port(), phone, mine("Y")).body),
            R"({"applied":1,"results":[{"new":true,"ok":true,"uid":"Y"}]})");
  EXPECT_EQ(stored(), R"(X 1 0.05 x [] | Y 2 0.9 صب السقف ["Y_0.jpg"])");
  // Each phone's own update sent again, and the first one sent word for word
  // from the other phone, are the stored ones.
  for (const auto& [t, body, uid] :
       {std::tuple{thief, theirs, "X"}, std::tuple{phone, mine("Y"), "Y"},
        std::tuple{phone, theirs, "X"}}) {
    EXPECT_EQ(
        json::write(post_batch(port(), t, body).body),
        R"({"applied":0,"results":[{"new":false,"ok":true,"uid":")" + std::string(uid) + R"("}]})");
  }
  EXPECT_EQ(stored(), R"(X 1 0.05 x [] | Y 2 0.9 صب السقف ["Y_0.jpg"])");
}

// The rule a phone relies on, checked through the site server's socket: an
// update answered "ok" has every photo it carried in its row on the disk,
// byte for byte, or named back with the reason.
class PhotoRule : public SiteBudgetsTest {
 protected:
  void SetUp() override {
    SiteBudgetsTest::SetUp();
    SiteBudgets budgets;
    budgets.photos.free_floor = 0;
    start(budgets);
  }

  fs::path folder() const { return data_dir() / "site_photos" / std::to_string(project_); }

  // One update of activity A: its uid, MORE members and its photos' bytes.
  std::string update(const std::string& uid, const std::vector<std::string>& photos,
                     const std::string& more = R"(,"pct":0.3,"note":"صب")") const {
    std::string entries;
    for (const std::string& p : photos)
      entries += (entries.empty() ? "\"" : ",\"") + std::string("data:image/jpeg;base64,") +
                 base64_encode(p) + "\"";
    return R"({"uid":")" + uid + R"(","project_id":)" + std::to_string(project_) +
           R"(,"act_id":"A","at":"2026-01-02 10:00")" + more + R"(,"photos":[)" + entries + "]}";
  }

  // The result of one update posted by TOKEN.
  json::Value post(const std::string& token, const std::string& update) {
    const Posted sent = post_batch(port(), token, R"({"updates":[)" + update + "]}");
    EXPECT_EQ(sent.status, "HTTP/1.1 200") << json::write(sent.body);
    return results_of(sent.body).empty() ? json::Value() : results_of(sent.body)[0];
  }

  std::string file(const fs::path& f) const {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The stored row of UID: its phone and its photos' bytes, name by name
  // (a name whose file is gone reads "gone").
  struct Row {
    std::int64_t device = 0;
    std::map<std::string, std::string> photos;
    std::multiset<std::string> bytes() const {
      std::multiset<std::string> out;
      for (const auto& [name, b] : photos) out.insert(b);
      return out;
    }
  };
  Row row(const std::string& uid) {
    Row out;
    std::string names;
    {
      auto db = state->db.lock();
      auto st = sql::query(**db, "SELECT device_id, photos FROM site_updates WHERE uid=?", uid);
      EXPECT_TRUE(st && st->step().value_or(false)) << uid;
      if (st) (void)sql::read_columns(*st, out.device, names);
    }
    for (const std::string& name :
         json::from_text<std::vector<std::string>>(names).value_or(std::vector<std::string>{}))
      out.photos[name] = fs::exists(folder() / name) ? file(folder() / name) : "gone";
    return out;
  }

  // The bytes of every photo file of the project.
  std::multiset<std::string> on_disk() const {
    std::multiset<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) out.insert(file(e.path()));
    return out;
  }

  // What became of each photo SENT with the update UID, answered ENTRY: "k"
  // in its row byte for byte, "l" named as left for the phone to send
  // again, "r" named as never taken, each with its reason; "-" none of
  // them, which an "ok" must never leave.
  std::string fates(const std::string& uid, const json::Value& entry,
                    const std::vector<std::string>& sent) {
    std::set<std::int64_t> left;
    const json::Value* why = entry.find("photos_error");
    if (why && why->is_string() && !why->as_string().empty())
      for (std::int64_t i : photos_left(entry)) left.insert(i);
    std::set<std::int64_t> refused;
    if (const json::Value* r = entry.find("photos_refused"); r && r->is_array())
      for (const json::Value& one : r->as_array()) {
        const json::Value* text = one.find("error");
        if (text && text->is_string() && !text->as_string().empty())
          refused.insert(std::int64_t(one.find("index")->to_double()));
      }
    const std::multiset<std::string> kept = row(uid).bytes();
    std::string out;
    for (std::size_t i = 0; i < sent.size(); ++i)
      out += refused.contains(std::int64_t(i)) ? 'r'
             : left.contains(std::int64_t(i))  ? 'l'
             : kept.contains(sent[i])          ? 'k'
                                               : '-';
    if (entry.find("ok") && entry.find("ok")->as_bool()) {
      EXPECT_EQ(out.find('-'), std::string::npos) << uid << ": " << json::write(entry);
    }
    return out;
  }

  static bool is_ok(const json::Value& entry) {
    return entry.find("ok") && entry.find("ok")->as_bool();
  }
  static bool taken_elsewhere(const json::Value& entry) {
    return entry.find("uid_taken") && entry.find("uid_taken")->as_bool() && !is_ok(entry);
  }
};

std::string photo(char fill, std::size_t n = 300) { return jpeg(fill, n); }

// A JPEG with a camera's data after its end marker, one cut short, and one
// over the size bound, with other photos or alone: each is stored as sent,
// or named back as never taken, with its reason.
TEST_F(PhotoRule, EveryPhotoIsStoredAsSentOrNamedBack) {
  const std::string t = token();
  const std::string start("\xFF\xD8", 2);
  const std::string big = start + std::string(kPhotoMax + 1000 - 2, 'b');  // 8 MiB + 1000
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
  struct Case {
    const char* what;
    std::vector<std::string> sent;
    std::string more;
    std::string fates;
    std::string_view why;  // of the first photo never taken
  } cases[] = {
      {"a plain JPEG", {photo('a')}, R"(,"pct":0.2)", "k", ""},
      {"data after the end marker", {photo('b') + "camera data"}, R"(,"pct":0.2)", "k", ""},
      {"cut short", {start + std::string(500, 'c')}, R"(,"pct":0.2)", "k", ""},
      {"over the bound, with a note", {photo('d'), big}, R"(,"note":"صب")", "kr", kPhotoTooBig},
      {"over the bound, the only photo", {big}, R"(,"pct":0.3)", "r", kPhotoTooBig},
      {"not a JPEG", {png, photo('e')}, R"(,"pct":0.2)", "rk", kPhotoNotJpeg},
  };
  std::multiset<std::string> stored;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string uid = "p" + std::to_string(++n);
    const json::Value entry = post(t, update(uid, c.sent, c.more));
    EXPECT_TRUE(is_ok(entry)) << json::write(entry);
    EXPECT_EQ(fates(uid, entry, c.sent), c.fates) << json::write(entry);
    const json::Value* refused = entry.find("photos_refused");
    EXPECT_EQ(refused ? refused->as_array().at(0).find("error")->as_string() : "",
              std::string(c.why));
    for (const auto& b : row(uid).bytes()) stored.insert(b);
  }
  // Nothing besides what the rows name is on the disk.
  EXPECT_EQ(on_disk(), stored);
}

// Photos are told apart by their bytes, never by their place in the list:
// the phone sending its stored update again with other photos gets every
// one of them stored; a photo already in the row is kept once; the name of
// a photo gone from the disk is never given to another. A phone paired
// anew sending its update again is the stored one only with the same
// photos; with one of its own besides, it goes under a uid of its own.
TEST_F(PhotoRule, PhotosAreMatchedByTheirBytesNotTheirPlace) {
  const std::string t = token();
  const std::vector<std::string> first = {photo('a'), photo('b'), photo('c')};
  const std::vector<std::string> others = {photo('d'), photo('e'), photo('f'), photo('g')};
  json::Value entry = post(t, update("u", first));
  EXPECT_EQ(fates("u", entry, first), "kkk");
  entry = post(t, update("u", others));
  EXPECT_TRUE(is_ok(entry)) << json::write(entry);
  EXPECT_EQ(fates("u", entry, others), "kkkk") << json::write(entry);
  entry = post(t, update("u", first));
  EXPECT_EQ(fates("u", entry, first), "kkk");
  std::multiset<std::string> all = {photo('a'), photo('b'), photo('c'), photo('d'),
                                    photo('e'), photo('f'), photo('g')};
  EXPECT_EQ(row("u").bytes(), all);
  EXPECT_EQ(on_disk(), all);

  // One photo's file removed: a resend with another photo and that one.
  std::string gone;
  for (const auto& [name, b] : row("u").photos)
    if (b == photo('b')) gone = name;
  ASSERT_FALSE(gone.empty());
  fs::remove(folder() / gone);
  const std::vector<std::string> again = {photo('h'), photo('b')};
  entry = post(t, update("u", again));
  EXPECT_EQ(fates("u", entry, again), "kk") << json::write(entry);
  all.insert(photo('h'));
  EXPECT_EQ(row("u").bytes(), all);
  EXPECT_EQ(on_disk(), all);
  EXPECT_FALSE(row("u").photos.contains(gone));

  // The same phone paired anew.
  const std::vector<std::string> mine = {photo('p')};
  ASSERT_TRUE(is_ok(post(t, update("r", mine))));
  const std::string anew = paired_token(admin_.id, "f0112233445566778899aabbccddeeff00112233");
  entry = post(anew, update("r", mine));
  EXPECT_EQ(json::write(entry), R"({"new":false,"ok":true,"uid":"r"})");
  const std::vector<std::string> more = {photo('p'), photo('q')};
  entry = post(anew, update("r", more));
  EXPECT_TRUE(taken_elsewhere(entry)) << json::write(entry);
  EXPECT_EQ(row("r").bytes(), std::multiset<std::string>{photo('p')});
  entry = post(anew, update("r2", more));
  EXPECT_EQ(fates("r2", entry, more), "kk");
  EXPECT_EQ(row("r2").device, 2);
}

// Another phone that sends a copy of a phone's update, word for word with
// photos of its own, never changes that update's row nor makes its phone
// drop its photos: before the update is stored, after it was stored
// without its photos (they could not be written and the reply was lost),
// and after it was stored with them.
TEST_F(PhotoRule, AnotherPhonesCopyNeverTakesAnUpdateOver) {
  const std::string a = token();
  const std::string thief = paired_token(admin_.id, "b0112233445566778899aabbccddeeff00112233");
  const std::vector<std::string> theirs = {photo('t'), photo('u')};

  // Still queued on A when the copy arrives.
  const std::vector<std::string> queued = {photo('1'), photo('2')};
  ASSERT_EQ(post(thief, update("x", theirs)).find("new")->as_bool(), true);
  json::Value entry = post(a, update("x", queued));
  EXPECT_TRUE(taken_elsewhere(entry)) << json::write(entry);
  EXPECT_EQ(row("x").device, 2);
  EXPECT_EQ(row("x").bytes(), std::multiset<std::string>(theirs.begin(), theirs.end()));
  entry = post(a, update("x2", queued));  // sent again under a uid of its own
  EXPECT_EQ(fates("x2", entry, queued), "kk");
  EXPECT_EQ(row("x2").device, 1);

  // Stored without its photos: the photo folder cannot be made.
  const fs::path aside = folder().string() + "-aside";
  fs::rename(folder(), aside);
  std::ofstream(folder()) << "x";
  const std::vector<std::string> left = {photo('3'), photo('4')};
  entry = post(a, update("y", left));
  EXPECT_EQ(fates("y", entry, left), "ll");
  fs::remove(folder());
  fs::rename(aside, folder());
  const std::multiset<std::string> before = on_disk();
  entry = post(thief, update("y", theirs));
  EXPECT_TRUE(taken_elsewhere(entry)) << json::write(entry);
  EXPECT_EQ(on_disk(), before);
  entry = post(a, update("y", left));
  EXPECT_EQ(fates("y", entry, left), "kk") << json::write(entry);
  EXPECT_EQ(row("y").bytes(), std::multiset<std::string>(left.begin(), left.end()));

  // Stored with them: a copy with more photos is another phone's; one with
  // the very same photos is the stored update, and changes nothing.
  const std::vector<std::string> replay = {photo('1'), photo('v'), photo('w')};
  entry = post(thief, update("x2", replay));
  EXPECT_TRUE(taken_elsewhere(entry)) << json::write(entry);
  entry = post(thief, update("x2", queued));
  EXPECT_EQ(json::write(entry), R"({"new":false,"ok":true,"uid":"x2"})");
  EXPECT_EQ(row("x2").device, 1);
  EXPECT_EQ(row("x2").bytes(), std::multiset<std::string>(queued.begin(), queued.end()));
  EXPECT_EQ(on_disk().count(photo('v')), 0u);
}

TEST_F(SiteBudgetsTest, ARevokeDuringALongBatchStoresNothingAfterIt) {
  start(SiteBudgets{});
  const std::string t = token();
  // 400 updates of 12 photos each: long enough to revoke the phone halfway.
  std::string body = R"({"updates":[)";
  std::vector<std::string> photos;
  for (int i = 0; i < 12; ++i)
    photos.push_back("\"data:image/jpeg;base64," + base64_encode(jpeg(char('a' + i), 4000)) + "\"");
  for (int u = 0; u < 400; ++u) {
    body += (u ? "," : "") + std::string(R"({"uid":"long-)") + std::to_string(u) +
            R"(","project_id":)" + std::to_string(project_) +
            R"(,"act_id":"A","at":"2026-01-02 10:00","pct":0.5,"photos":[)";
    for (int i = 0; i < 12; ++i) body += (i ? "," : "") + photos[i];
    body += "]}";
  }
  body += "]}";
  int fd = open_with(port(), batch_head(t, body.size()) + body);
  std::int64_t at_revoke = 0;
  for (int i = 0; i < 20000 && at_revoke == 0; ++i) {
    {
      auto db = state->db.lock();
      auto n = sql::query_i64(**db, "SELECT count(*) FROM site_updates");
      if (n && *n > 0) {
        ASSERT_TRUE(revoke_device(**db, 1));
        at_revoke = *n;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(at_revoke, 0);
  const std::string reply = testing_support::read_until_closed(fd, std::chrono::seconds(60));
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply.substr(0, 300);
  EXPECT_NE(reply.find(kPhoneUnpaired), std::string::npos);
  ASSERT_LT(at_revoke, 400) << "the batch ended before the revoke";
  auto db = state->db.lock();
  EXPECT_EQ(sql::query_i64(**db, "SELECT count(*) FROM site_updates").value_or(-1), at_revoke);
  // Only the stored updates' photos are on the disk.
  std::size_t files = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(
           data_dir() / "site_photos" / std::to_string(project_), ec)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, std::size_t(at_revoke) * 12);
}

TEST_F(SiteBudgetsTest, RefusalsSayWhatHappened) {
  start(SiteBudgets{});
  const std::string long_path(3000, 'p');
  struct Case {
    std::string request;
    std::string_view status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"GET /" + long_path + " HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 414"},
      {"POST /api/updates HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: "
       "1\r\n\r\nx",
       "HTTP/1.1 415"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"POST /api/updates HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501"},
  };
  for (const Case& c : cases) {
    const std::string reply = reply_on(open_with(port(), c.request));
    EXPECT_TRUE(reply.starts_with(c.status)) << reply.substr(0, 200);
    const std::size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.status;
    auto parsed = json::parse(std::string_view(reply).substr(body + 4));
    ASSERT_TRUE(parsed) << reply;
    const json::Value* error = parsed->find("error");
    ASSERT_TRUE(error && error->is_string()) << reply;
    EXPECT_NE(error->as_string(), kNotFound) << c.status;
    EXPECT_FALSE(error->as_string().empty());
  }
}

TEST(SitePort, FromTheEnvironment) {
  const char* old = std::getenv("ORVEL_SITE_PORT");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& [value, port] :
       {std::pair{"0", 0}, std::pair{"9000", 9000}, std::pair{"65536", 8765}, std::pair{"x", 8765},
        std::pair{"", 8765}}) {
    ::setenv("ORVEL_SITE_PORT", value, 1);
    EXPECT_EQ(site_port(), port) << value;
  }
  saved ? ::setenv("ORVEL_SITE_PORT", saved->c_str(), 1) : ::unsetenv("ORVEL_SITE_PORT");
}

}  // namespace
}  // namespace orvel::mobile
