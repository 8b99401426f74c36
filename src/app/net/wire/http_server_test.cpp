#include "app/net/wire/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/net/wire/http_client.h"
#include "app/net/wire/slow_peers.h"
#include "core/wait_testing.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

// A blocking connect, or with WAIT false one that is only started.
int connect_to(std::uint16_t port, bool wait = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      (wait || errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends REQUEST on a new connection and reads until the server closes it
// (at most 5 s); the peer keeps its side open, as a client still sending would.
std::string exchange(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = testing_support::read_until_closed(fd, 5s);
  ::close(fd);
  return reply;
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

std::string gzip_of(std::size_t zeros) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
  std::string in(zeros, '\0'), out(zeros / 100 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A service that echoes the body back, refuses "X-Deny" in its screen and
// reads at most 100 bytes on "/small".
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(HttpLimits limits) {
    server_.reset();
    HttpService service;
    service.screen = [this](const HttpRequest& r) -> Admission {
      ++screened_;
      if (r.header("x-deny")) return HttpReply{403, "text/plain", {}, "denied"};
      if (r.path == "/heavy") {
        auto admitted = Admission::with_body(1 << 20);
        admitted.heavy = true;
        return admitted;
      }
      if (r.path != "/small") return Admission::with_body(1 << 20);
      // What the screen keeps for the request, counted when given back.
      struct Held {
        std::atomic<int>* released;
        ~Held() { ++*released; }
      };
      return Admission::with_body(100, std::make_shared<Held>(&released_));
    };
    service.handle = [this](const HttpRequest& r, BodyReader& body) -> HttpReply {
      ++handled_;
      if (r.path == "/heavy") {
        // Held until the test lets heavy requests go.
        std::unique_lock lock(heavy_mutex_);
        heavy_go_.wait_for(lock, testing_support::kEventDeadline, [&] { return heavy_open_; });
      }
      auto got = body.read(r.path == "/small" ? 100 : 1 << 20);
      if (!got) {
        return HttpReply{
            got.error() == BodyReader::Failure::TooLarge ? 413 : 400, "text/plain", {}, "refused"};
      }
      return HttpReply{200, "text/plain", {{"X-Path", r.path}}, r.method + ":" + *got};
    };
    service.refusal = [](int status) {
      return HttpReply{
          status, "application/json", {}, "{\"status\":" + std::to_string(status) + "}"};
    };
    auto s = HttpServer::start("127.0.0.1", 0, limits, std::move(service));
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }

  HttpOutcome post(std::string path, std::string_view body, HttpHeaders headers = {}) {
    HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    call.body = body;
    call.headers = std::move(headers);
    call.timeout = 20s;
    return http_call(call);
  }

  std::unique_ptr<HttpServer> server_;
  std::atomic<int> screened_{0};
  std::atomic<int> handled_{0};
  std::atomic<int> released_{0};
  std::mutex heavy_mutex_;
  std::condition_variable heavy_go_;
  bool heavy_open_ = true;
};

TEST_F(HttpServerTest, ServesBodiesAndRawPathsAndGets) {
  auto r = post("/a%2Fb?x=1", "hello");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST:hello");
  EXPECT_EQ(r.header("x-path"), "/a%2Fb");  // the path as sent, query cut off

  const std::string big(600 * 1024, 'z');  // large enough for "Expect: 100-continue"
  auto large = post("/big", big);
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body.size(), big.size() + 5);

  HttpCall get;
  get.method = "GET";
  get.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/ping";
  auto g = http_call(get);
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "GET:");
}

TEST_F(HttpServerTest, RefusesBeforeReadingTheBody) {
  struct Case {
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      // Declared past the server's cap: answered at once, nothing is read.
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 209715200\r\n\r\n", "413"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: 100\r\n\r\n",
       "415"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=a\r\n"
       "Content-Length: 100\r\n\r\n",
       "415"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nX-Deny: 1\r\nContent-Length: 100\r\n\r\n", "403"},
      {"POST /small HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n", "413"},
      {"POST /" + std::string(2100, 'p') + " HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n",
       "414"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 12abc\r\n\r\n", "400"},
  };
  for (const Case& c : cases) {
    handled_ = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply = exchange(server_->port(), c.head + "partial body");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status)) << c.status << ": " << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.status;
    if (c.head.find("/small") == std::string::npos) {
      EXPECT_EQ(handled_, 0) << c.status;
    }
  }
}

TEST_F(HttpServerTest, CountsChunkedBodiesAndNeverInflates) {
  // A chunked body over the route's cap stops as soon as the cap passes.
  std::string chunks;
  for (int i = 0; i < 30; ++i) chunks += "a\r\n0123456789\r\n";
  std::string reply = exchange(
      server_->port(), "POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           chunks + "0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;

  // A gzip bomb is refused by its header, whatever the route.
  const std::string bomb = gzip_of(50 << 20);
  auto r = post("/x", bomb, {{"Content-Encoding", "gzip"}});
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "{\"status\":415}");
}

TEST_F(HttpServerTest, ARefusedBodyGivesBackWhatTheScreenKeptBeforeItsReply) {
  // The peer stays open, as one still sending; its reply must not wait for
  // the connection to end before the screen's hold is given back.
  const std::string chunked =
      "POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {chunked + "80\r\n" + std::string(128, 'a') + "\r\n", "413"},
      {chunked + "zz\r\n", "400"},
  };
  for (const Case& c : cases) {
    released_ = 0;
    int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (reply.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status)) << reply;
    EXPECT_EQ(released_, 1) << c.status;
    ::close(fd);
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, ExpectContinueGetsTheScreenFirst) {
  std::string reply = exchange(server_->port(),
                               "POST /x HTTP/1.1\r\nHost: h\r\nX-Deny: 1\r\nExpect: "
                               "100-continue\r\nContent-Length: 500000\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  EXPECT_EQ(reply.find("100 Continue"), std::string::npos);
}

TEST_F(HttpServerTest, BoundsTheHeadAndAnswersMalformedRequests) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  while (head.size() < 80 * 1024) head += "X-Pad: " + std::string(1000, 'p') + "\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {head + "\r\n", "431"},
      {"garbage\r\n\r\n", "400"},
      {"BREW /x HTTP/1.1\r\nHost: h\r\n\r\n", "405"},
      {"GET /x HTTP/2.0\r\nHost: h\r\n\r\n", "400"},
      // A path far past any route, answered before its line ends.
      {"GET /" + std::string(100 * 1024, 'p') + " HTTP/1.1\r\n\r\n", "414"},
      {"GET /" + std::string(100 * 1024, 'p'), "414"},
      // Codings this server does not speak, answered without waiting for a body.
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n", "501"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "501"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "400"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       "400"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabcd", "400"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n", "400"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX-A : 1\r\n\r\n", "400"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n folded\r\n\r\n", "400"},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      // The same length twice is one length; bare line feeds end lines too.
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "200"},
      {"POST /x HTTP/1.1\nHost: h\nContent-Length: 2\n\nab", "200"},
  };
  for (const Case& c : cases) {
    handled_ = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply = exchange(server_->port(), c.request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status))
        << c.request.substr(0, 80) << ": " << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.request.substr(0, 80);
    EXPECT_EQ(handled_, c.status == "200" ? 1 : 0) << c.request.substr(0, 80);
  }
}

TEST_F(HttpServerTest, SlowPeersNeverHoldAWorker) {
  testing_support::raise_open_files(4096);
  HttpLimits limits;
  limits.workers = 2;
  // A worker held by a slow peer would keep the next request waiting for
  // these; a prompt answer stays well below them even on a loaded machine.
  limits.head_timeout = 6000ms;
  limits.read_timeout = 5000ms;
  limits.min_rate = 1 << 20;
  start(limits);
  const std::uint16_t port = server_->port();
  // Half a head; a whole head with a body that stalls; one that asks for
  // 100-continue and sends nothing.
  testing_support::SlowPeers heads(port, 150, "POST /x HTTP/1.1\r\nHost: h\r\nX-Slow: ");
  testing_support::SlowPeers bodies(
      port, 150, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4000\r\n\r\nab");
  testing_support::SlowPeers waiting(
      port, 10, "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n");
  ASSERT_EQ(heads.size() + bodies.size() + waiting.size(), 310u);
  // Once the server has read the whole heads among them.
  EXPECT_TRUE(testing_support::wait_until([&] { return screened_ >= 160; }));
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = post("/legit", "hello");
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << round;
    heads.trickle();
    bodies.trickle();
    ASSERT_TRUE(testing_support::wait_taken_in(port)) << round;
  }
  heads.close_all();
  bodies.close_all();
  waiting.close_all();
  EXPECT_EQ(post("/after", "x").status, 200);
}

TEST_F(HttpServerTest, AHeadHasAWholeDeadlineAndABodyAMinimumRate) {
  HttpLimits limits;
  limits.head_timeout = 1000ms;
  limits.read_timeout = 500ms;
  limits.min_rate = 64 * 1024;
  start(limits);
  // One byte every 100 ms never times a single read out, but the head's
  // deadline passes.
  int head = testing_support::connect_loopback(server_->port());
  int body = testing_support::connect_loopback(server_->port());
  const std::string start_line = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
  ::send(body, start_line.data(), start_line.size(), MSG_NOSIGNAL);
  const auto t0 = std::chrono::steady_clock::now();
  bool head_closed = false, body_closed = false;
  while (std::chrono::steady_clock::now() - t0 < 4s && !(head_closed && body_closed)) {
    if (!head_closed) {
      ::send(head, "G", 1, MSG_NOSIGNAL);
      head_closed = testing_support::closed_by_server(head, 100ms);
    }
    if (!body_closed) {
      ::send(body, "b", 1, MSG_NOSIGNAL);
      body_closed = testing_support::closed_by_server(body, 100ms);
    }
  }
  EXPECT_TRUE(head_closed);
  EXPECT_TRUE(body_closed);
  EXPECT_EQ(handled_, 0);
  ::close(head);
  ::close(body);
}

TEST_F(HttpServerTest, AFastStartBuysNoIdleTime) {
  HttpLimits limits;
  limits.read_timeout = 500ms;
  limits.min_rate = 64 * 1024;
  start(limits);
  // 512 KiB at once would pay for 8 s at the minimum rate on average;
  // then one byte every 100 ms, never idle for a whole timeout.
  int fd = testing_support::connect_loopback(server_->port());
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n";
  const std::string burst(512 * 1024, 'b');
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - t0 < 6s) {
    ::send(fd, "b", 1, MSG_NOSIGNAL);
    closed = testing_support::closed_by_server(fd, 100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(screened_, 1);  // taken, then cut for its rate
  EXPECT_EQ(handled_, 0);
  ::close(fd);
}

TEST_F(HttpServerTest, HeavyRequestsLeaveWorkersForLightOnes) {
  HttpLimits limits;
  limits.workers = 2;
  limits.heavy_workers = 1;
  start(limits);
  // Three heavy requests, held in their handler until the light ones are
  // done: they take one worker in turn, and the light ones behind them pass
  // on the other (held behind them, they would never pass).
  {
    std::lock_guard lock(heavy_mutex_);
    heavy_open_ = false;
  }
  std::vector<std::thread> heavy;
  std::atomic<int> heavy_ok{0};
  for (int i = 0; i < 3; ++i)
    heavy.emplace_back([&] { heavy_ok += post("/heavy", "h").status == 200; });
  EXPECT_TRUE(testing_support::wait_until([&] { return handled_ == 1 && screened_ == 3; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/light", "x").status, 200) << i;
  EXPECT_EQ(handled_, 4) << "one heavy request at a time, and the light ones";
  EXPECT_EQ(heavy_ok, 0);
  {
    std::lock_guard lock(heavy_mutex_);
    heavy_open_ = true;
  }
  heavy_go_.notify_all();
  for (std::thread& t : heavy) t.join();
  EXPECT_EQ(heavy_ok, 3);
}

TEST_F(HttpServerTest, PastTheCapAMovingBodyOutlastsIdleConnections) {
  HttpLimits limits;
  limits.max_connections = 20;
  start(limits);
  // An upload that keeps moving well above the minimum rate, while sixty
  // stalled heads arrive, each from its own address: every one of them is
  // a larger holder than none, and the upload is the oldest connection.
  const std::size_t size = 1'000'000;
  std::atomic<bool> sent{false};
  std::atomic<int> chunks{0};
  std::string reply;
  std::thread upload([&] {
    int fd = testing_support::connect_loopback(server_->port());
    const std::string head =
        "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(16 * 1000, 'u');
    for (std::size_t done = 0; done < size; done += chunk.size()) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      ++chunks;
      std::this_thread::sleep_for(25ms);
    }
    sent = true;
    reply = testing_support::read_until_closed(fd, 5s);
    ::close(fd);
  });
  // The stalled heads come once the upload has been moving for a while.
  EXPECT_TRUE(testing_support::wait_until([&] { return chunks >= 12; }));
  testing_support::SlowPeers stalled(server_->port(), 60, "GET /x HTTP/1.1\r\n", true);
  EXPECT_EQ(stalled.size(), 60u);
  upload.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 200);
}

TEST_F(HttpServerTest, PastTheConnectionCapTheLargestHolderLosesItsOldest) {
  HttpLimits limits;
  limits.max_connections = 20;
  start(limits);
  testing_support::SlowPeers stalled(server_->port(), 40, "GET /x HTTP/1.1\r\n");
  ASSERT_EQ(stalled.size(), 40u);
  // Taken in: the oldest dropped to stay under the cap, the others read.
  ASSERT_TRUE(testing_support::wait_taken_in(server_->port()));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/legit", "x").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // the head deadline is 10 s
}

TEST_F(HttpServerTest, IdleConnectionsDoNotAddThreadsAndStopIsPrompt) {
  ASSERT_EQ(post("/warm", "x").status, 200);  // the pool is up
  const std::size_t before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect_to(server_->port(), false));
  // A request behind them is answered once the server has taken them all.
  EXPECT_EQ(post("/behind", "x").status, 200);
  EXPECT_LE(thread_count(), before);

  // Idle connections hold no worker; once they go, work goes on as before.
  for (int fd : idle) ::close(fd);
  auto r = post("/after", "x");
  EXPECT_EQ(r.status, 200);

  for (int i = 0; i < 20; ++i) idle[static_cast<std::size_t>(i)] = connect_to(server_->port());
  const std::uint16_t port = server_->port();
  ASSERT_TRUE(testing_support::wait_taken_in(port));
  const auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_FALSE(idle_ticks_on(port)) << "a stopped server is no longer found by its port";
  for (int i = 0; i < 20; ++i) ::close(idle[static_cast<std::size_t>(i)]);
}

TEST_F(HttpServerTest, ClientCutsLongRepliesAndReportsMissingServers) {
  HttpCall call;
  call.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/x";
  const std::string body(1000, 'b');
  call.body = body;
  call.reply_max = 10;
  auto r = http_call(call);
  EXPECT_TRUE(r.cut);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.body, "POST:bbbbb");

  const std::uint16_t port = server_->port();
  server_.reset();
  call.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto gone = http_call(call);
  EXPECT_EQ(gone.status, 0);
  EXPECT_TRUE(gone.error);

  call.url = "https://127.0.0.1:" + std::to_string(port) + "/x";  // another scheme
  EXPECT_TRUE(http_call(call).error);
}

TEST_F(HttpServerTest, BusyPortGivesTheSystemText) {
  HttpService service;
  service.handle = [](const HttpRequest&, BodyReader&) { return HttpReply{}; };
  auto second = HttpServer::start("127.0.0.1", server_->port(), {}, service);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");
}

}  // namespace
}  // namespace orvel::net
