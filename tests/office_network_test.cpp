// The office network end to end: two headless programs with homes of their
// own on the loopback network. The main device makes a pairing code, the
// other computer finds it, links, signs in and runs commands there; raw
// requests check what the main device refuses; the link survives a restart
// and ends with a revocation.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/net/wire/http_client.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "office_instance.h"
#include "platform/secret.h"
#include "platform/test_dir.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::free_port_pair;
using testing_support::Instance;
using testing_support::prepare_database;
const auto run = testing_support::shell_output;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int thread_count(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

std::string url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Sends REQUEST raw and gives the status line the server answered with, and
// how long it took.
std::pair<std::string, std::chrono::milliseconds> raw_status(std::uint16_t port,
                                                             const std::string& request) {
  const auto t0 = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t n;
    while (reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {
      reply.substr(0, reply.find("\r\n")),
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
}

// A main device with its administrator, and another computer, each with a
// home of its own, started on a free port pair.
class OfficeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform::fresh_test_dir("office");
    port = free_port_pair();
    ASSERT_NE(port, 0);
    main_ = std::make_unique<Instance>(root / "main", port);
    client_ = std::make_unique<Instance>(root / "client", port);
    prepare_database(main_->app_dir());
    main_->start();
    client_->start();
    ASSERT_TRUE(
        main_
            ->call("create_admin",
                   R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
            .find("ok"));
  }

  fs::path root;
  std::uint16_t port = 0;
  std::unique_ptr<Instance> main_;
  std::unique_ptr<Instance> client_;
};

TEST_F(OfficeNetwork, LinkSignInForwardRefuseRestartAndRevoke) {
  Instance& main = *main_;
  Instance& client = *client_;
  // The main device: a project, the server and a code.
  main.ok("create_project",
          R"({"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":13,"start":46000,)"
          R"("target":null,"footing":null,"start_phase":null,"end_phase":null,)"
          R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})");
  json::Value status = main.ok("net_server_enable", R"({"on":true})");
  EXPECT_TRUE(status.find("enabled")->as_bool());
  EXPECT_EQ(json::write(*status.find("urls")), "[\"127.0.0.1:" + std::to_string(port) + "\"]");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], ' ');

  // The other computer finds it and links; a wrong code is refused first.
  json::Value found = client.ok("net_discover");
  ASSERT_EQ(found.as_array().size(), 1u) << json::write(found);
  const std::string addr = found.as_array()[0].find("addr")->as_string();
  EXPECT_EQ(addr, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(found.as_array()[0].find("name")->as_string(), "office-main");
  std::string wrong = code;
  wrong[0] = wrong[0] == '9' ? '0' : char(wrong[0] + 1);
  EXPECT_EQ(client.err("net_client_set", R"({"server":")" + addr + R"(","code":")" + wrong + "\"}"),
            "الكود غلط — اكتبه زي ما ظاهر على الجهاز الرئيسي");
  json::Value linked =
      client.ok("net_client_set", R"({"server":")" + addr + R"(","code":")" + code + "\"}");
  EXPECT_TRUE(linked.find("paired")->as_bool());
  EXPECT_EQ(linked.find("name")->as_string(), "office-main");

  // Sign-in on the main device; a wrong password is refused.
  EXPECT_EQ(client.err("net_login", R"({"username":"admin","password":"wrong-pass"})"),
            "اسم المستخدم أو كلمة السر غير صحيحة");
  json::Value user = client.ok("net_login", R"({"username":"ADMIN","password":"secret-pass"})");
  EXPECT_EQ(user.find("display_name")->as_string(), "المدير");

  // Forwarded calls run on the main device as that user.
  EXPECT_EQ(
      client.ok("net_call", R"({"cmd":"session_user","args":{}})").find("username")->as_string(),
      "admin");
  json::Value projects = client.ok("net_call", R"({"cmd":"list_projects","args":{}})");
  ASSERT_EQ(projects.as_array().size(), 1u);
  client.ok("net_call", R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":9}})");
  json::Value schedule = main.ok("project_schedule", R"({"projectId":1})");
  bool changed = false;
  for (const json::Value& row : schedule.find("rows")->as_array())
    changed =
        changed || (row.find("act_id")->as_string() == "A" && row.find("dur")->to_double() == 9);
  EXPECT_TRUE(changed);
  json::Value rev = main.ok("sync_rev");
  EXPECT_EQ(rev.find("rev")->to_double(), 1.0);
  EXPECT_EQ(rev.find("by")->as_string(), "المدير");
  EXPECT_TRUE(rev.find("live")->as_bool());
  EXPECT_EQ(json::write(client.ok("net_call", R"({"cmd":"sync_rev"})")), json::write(rev));
  // The project forms' lists, forwarded as the main device answers them.
  const json::Value lists = main.ok("project_lists");
  EXPECT_EQ(lists.find("areas")->as_array().size(), 75u);
  EXPECT_EQ(json::write(client.ok("net_call", R"({"cmd":"project_lists"})")), json::write(lists));

  // A FIFO or a folder picked on this computer is refused here at once, read
  // or written, and the next call is answered.
  const fs::path fifo = root / "picked.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root / "picked.dir");
  for (const fs::path& picked : {fifo, root / "picked.dir"}) {
    const std::string p = "\"" + picked.string() + "\"";
    const std::string reason = picked == fifo ? "Not a regular file" : "Is a directory";
    for (const std::string& call :
         {R"({"cmd":"open_project_file","args":{"path":)" + p + "}}",
          R"({"cmd":"save_project_file","args":{"projectId":1,"path":)" + p + "}}"}) {
      const std::string error = client.err("net_file_call", call);
      EXPECT_NE(error.find(reason), std::string::npos) << call << ": " << error;
    }
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_empty(root / "picked.dir"));

  // 300 slow peers from a host with no credentials (half heads, pairing
  // bodies that stall) leave the linked computer served at once.
  {
    testing_support::SlowPeers heads(port, 150, "GET /rpc/ping HTTP/1.1\r\nHost: h\r\n");
    testing_support::SlowPeers pairs(
        port, 150, "POST /rpc/pair HTTP/1.1\r\nHost: h\r\nContent-Length: 4000\r\n\r\n{");
    ASSERT_EQ(heads.size() + pairs.size(), 300u);
    ASSERT_TRUE(testing_support::wait_accepted(port));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(json::write(client.ok("net_call", R"({"cmd":"sync_rev"})")), json::write(rev));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }

  // What the main device does not run for a linked computer.
  EXPECT_EQ(client.err("net_call",
                       R"({"cmd":"login","args":{"username":"admin","password":"secret-pass"}})"),
            "الأمر «login» مش متاح من جهاز متصل لسه — اعمله من الجهاز الرئيسي");
  const std::string db_path = (main.app_dir() / "corvantis.db").string();
  EXPECT_FALSE(client
                   .err("net_call", R"({"cmd":"import_project_file","args":{"path":")" + db_path +
                                        R"(","code":"X-1","name":"نسخة"}})")
                   .empty());
  EXPECT_EQ(main.ok("list_projects").as_array().size(), 1u);

  // Raw requests against the main device.
  net::HttpCall ping;
  ping.method = "GET";
  ping.url = url(port, "/rpc/ping");
  auto pong = net::http_call(ping);
  EXPECT_EQ(pong.status, 200);
  EXPECT_NE(pong.body.find("\"app\":\"Orvel\""), std::string::npos) << pong.body;

  net::HttpCall stranger;
  stranger.url = url(port, "/rpc/call");
  stranger.headers = {{"X-Orvel-Device", "0123456789ab"}};
  stranger.body = std::string_view("x");
  auto refused = net::http_call(stranger);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("\"unpaired\":true"), std::string::npos);

  // The client's key, read back as only this user on this computer can.
  const json::Value link_file =
      json::parse(read_text(client.app_dir() / "net_client.json")).value();
  const std::string device = link_file.find("device")->as_string();
  auto key = platform::unprotect_secret(client.secret_scope(),
                                        base64_decode(link_file.find("key")->as_string()).value());
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);

  net::HttpCall garbage = stranger;
  garbage.headers = {{"X-Orvel-Device", device}};
  const std::string junk(100, 'j');
  garbage.body = junk;
  auto bad = net::http_call(garbage);
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("الرسالة مش من جهاز مربوط"), std::string::npos) << bad.body;

  // A captured request runs once; sent again it is refused.
  std::string plain(8, '\0');
  const std::uint64_t sent = net::clock_ms();
  net::put_clock(plain.data(), sent);
  plain += R"({"cmd":"setup_status"})";
  const std::string sealed = net::seal_message(*key, "/rpc/call", plain).value();
  net::HttpCall first = garbage;
  first.body = sealed;
  first.headers.emplace_back(
      "X-Orvel-Auth",
      net::head_authenticator(*key, device, "/rpc/call", sealed.substr(0, net::kNonceBytes), sent,
                              sealed.size()));
  auto once = net::http_call(first);
  EXPECT_EQ(once.status, 200);
  EXPECT_EQ(once.header("X-Orvel-Json"), "1");
  EXPECT_EQ(net::open_sealed(*key, net::reply_ad("/rpc/call", sealed.substr(0, net::kNonceBytes)),
                             once.body),
            R"({"ok":{"needs_admin":false}})");
  auto replayed = net::http_call(first);
  EXPECT_EQ(replayed.status, 400);

  // Oversized and compressed bodies are refused before they are read.
  const std::string head =
      "POST /rpc/call HTTP/1.1\r\nHost: x\r\nX-Orvel-Device: " + device + "\r\n";
  auto [big, big_time] = raw_status(port, head + "Content-Length: 209715200\r\n\r\npartial");
  EXPECT_EQ(big, "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(big_time, 2s);
  const fs::path bomb = root / "bomb.gz";
  run("head -c 200000000 /dev/zero | gzip -9 > " + bomb.string());
  const std::string curl_status =
      run("curl -s -o /dev/null -w '%{http_code} %{time_total}' --noproxy '*' -H "
          "'Content-Encoding: gzip' "
          "-H 'X-Orvel-Device: " +
          device + "' --data-binary @" + bomb.string() + " " + url(port, "/rpc/call"));
  EXPECT_TRUE(curl_status.starts_with("415 ")) << curl_status;

  // Idle connections wait for the fixed pool; they add no threads.
  const int before = thread_count(main.pid());
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back(fd);
  }
  // A request behind them is answered once the server has taken them all.
  EXPECT_EQ(net::http_call(ping).status, 200);
  EXPECT_LE(thread_count(main.pid()), before + 2) << before;
  for (int fd : idle) ::close(fd);

  // Keys are kept only protected: neither the link file nor the stored list holds one.
  const std::string hex_key = hex_lower(*key);
  const std::string stored =
      run("sqlite3 '" + db_path + "' \"SELECT value FROM settings WHERE key='net_devices'\"");
  EXPECT_NE(stored.find(device), std::string::npos) << stored;
  for (const std::string& text : {read_text(client.app_dir() / "net_client.json"), stored}) {
    EXPECT_EQ(text.find(hex_key), std::string::npos);
    EXPECT_EQ(text.find(*key), std::string::npos);
    EXPECT_EQ(text.find(base64_encode(*key)), std::string::npos);
  }

  // A restarted client is still linked (and signed out); after a revoke its
  // sign-in gets the unpaired text.
  client.stop();
  client.start();
  json::Value again = client.ok("net_client_status");
  EXPECT_TRUE(again.find("paired")->as_bool());
  EXPECT_TRUE(again.find("user")->is_null());
  main.ok("net_device_revoke", R"({"id":")" + device + "\"}");
  EXPECT_TRUE(main.ok("net_devices").as_array().empty());
  EXPECT_EQ(client.err("net_login", R"({"username":"admin","password":"secret-pass"})"),
            "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← "
            "اربطه تاني بكود جديد");

  client.stop();
  main.stop();
  fs::remove_all(root);
}

// A host that knows the linked computer's device id, but not its key, from
// FROM: a chunked call and an 8 MiB one under that id, each fed a little.
// The status lines the main device answers them with; the connections are
// left open.
std::vector<std::string> strangers_under(std::uint16_t port, const std::string& device,
                                         const char* from, std::vector<int>& open) {
  const std::string head = "POST /rpc/call HTTP/1.1\r\nHost: h\r\nX-Orvel-Device: " + device +
                           "\r\nContent-Type: application/octet-stream\r\n";
  std::vector<std::string> statuses;
  for (const std::string& request :
       {head + "Transfer-Encoding: chunked\r\n\r\n4000\r\n" + std::string(64, 'c'),
        head + "Content-Length: 8388608\r\n\r\n" + std::string(64, 'c')}) {
    int fd = testing_support::connect_loopback(port, from);
    EXPECT_GE(fd, 0) << from << ": " << std::strerror(errno);
    if (fd < 0) continue;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string reply = testing_support::read_until_closed(fd, 5s);
    statuses.push_back(reply.substr(0, reply.find("\r\n")));
    open.push_back(fd);
  }
  return statuses;
}

TEST_F(OfficeNetwork, AStrangerWithTheDeviceIdKeepsNoComputerOutBeforeOrAfterARestart) {
  Instance& main = *main_;
  Instance& client = *client_;
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  client.ok("net_client_set", R"({"server":")" + addr + R"(","code":")" + code + "\"}");
  const std::string device = json::parse(read_text(client.app_dir() / "net_client.json"))
                                 .value()
                                 .find("device")
                                 ->as_string();

  const auto strangers_then_the_computer = [&](const char* when) {
    std::vector<int> open;
    // From two other hosts and from the computer's own address: each is
    // refused at its head, before its body is read.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
      for (const std::string& status : strangers_under(port, device, from, open))
        EXPECT_EQ(status, "HTTP/1.1 400 Bad Request") << when << " from " << from;
    }
    for (int i = 0; i < 10; ++i) {
      json::Value user = client.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
      EXPECT_EQ(user.find("username")->as_string(), "admin") << when << " " << i;
    }
    EXPECT_TRUE(client.ok("net_call", R"({"cmd":"list_projects","args":{}})").is_array()) << when;
    for (int fd : open) ::close(fd);
  };
  strangers_then_the_computer("before a restart");
  // The main device's program starts again: its server comes back with it.
  main.stop();
  main.start();
  main.ok("setup_status");  // up, its server started with it
  strangers_then_the_computer("after a restart");

  client.stop();
  main.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
