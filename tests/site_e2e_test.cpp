// Phones on site end to end: a headless program with a home of its own pairs
// a phone, its site server listens on a loopback port, and curl plays the
// phone: the ping, the project list, a batch of updates with a JPEG. zbarimg
// reads the pairing QR code back from a picture that Chromium draws of the
// SVG; headless Chromium opens the phone page from the link, goes offline,
// saves an update with a photo and sends it when the network returns.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mobile/intake.h"
#include "app/mobile/site_input.h"
#include "app/net/wire/slow_peers.h"
#include "child_process.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

const auto shell = testing_support::shell_output;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// The headless program and its home.
class Program {
 public:
  explicit Program(const fs::path& home) : home_(home) {
    for (const char* d : {"data", "config", "run", "tmp"}) fs::create_directories(home / d);
    fs::permissions(home / "run", fs::perms::owner_all);
    port_ = free_port();
    env_ = {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"TMPDIR", (home / "tmp").string()},
            {"TZ", "Asia/Kuwait"},
            {"ORVEL_SITE_PORT", std::to_string(port_)},
            {"ORVEL_NET_PORT", std::to_string(free_port())},
            {"ORVEL_BIND_ADDR", "127.0.0.1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
    // The small company template in the database before the first start.
    fs::create_directories(app_dir());
    auto db = open_database(db_path());
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(testing_support::insert_catalogue(*db));
    EXPECT_TRUE(insert_template(*db, "القالب", testing_support::small_template()));
    EXPECT_TRUE(sql::execute(*db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
  }

  void start() {
    child_ = std::make_unique<Child>(std::vector<std::string>{ORVEL_BINARY, "--headless"}, env_);
  }
  void stop() {
    child_->close_input();
    EXPECT_EQ(child_->wait(), 0) << child_->all_stderr();
    child_.reset();
  }
  pid_t pid() const { return child_->pid(); }
  std::uint16_t port() const { return port_; }
  fs::path app_dir() const { return home_ / "data/com.corvantis.planner"; }
  std::string db_path() const { return (app_dir() / "corvantis.db").string(); }

  json::Value call(const std::string& cmd, const std::string& args = "{}") {
    const std::string id = std::to_string(++next_id_);
    child_->write("{\"id\":\"" + id + "\",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n");
    for (;;) {
      auto line = child_->read_line(60s);
      if (!line) {
        ADD_FAILURE() << "no reply to " << cmd;
        return json::Value();
      }
      auto v = json::parse(*line);
      if (!v) continue;
      if (const json::Value* event = v->find("event"); event && event->is_string())
        events_.push_back(event->as_string());
      const json::Value* got = v->find("id");
      if (got && got->is_string() && got->as_string() == id) return *v;
    }
  }
  json::Value ok(const std::string& cmd, const std::string& args = "{}") {
    json::Value reply = call(cmd, args);
    const json::Value* value = reply.find("ok");
    EXPECT_TRUE(value) << cmd << ": " << json::write(reply);
    return value ? *value : json::Value();
  }
  std::string err(const std::string& cmd, const std::string& args = "{}") {
    json::Value reply = call(cmd, args);
    const json::Value* e = reply.find("err");
    EXPECT_TRUE(e && e->is_string()) << cmd << ": " << json::write(reply);
    return e && e->is_string() ? e->as_string() : std::string();
  }
  std::string sql(const std::string& query) {
    return shell("sqlite3 '" + db_path() + "' \"" + query + "\"");
  }
  // The names of the events the program sent the page, up to the reply of
  // the last call.
  const std::vector<std::string>& events() const { return events_; }

 private:
  fs::path home_;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> child_;
  int next_id_ = 0;
  std::vector<std::string> events_;
};

// curl's answer: the status, a space, the body.
struct Curl {
  std::string base;
  std::string token;

  std::string operator()(const std::string& args, const std::string& path) const {
    const std::string out = shell("curl -s --noproxy '*' --max-time 30 -w '\\n%{http_code}' " +
                                  args + " '" + base + path + "'");
    const auto nl = out.rfind('\n');
    if (nl == std::string::npos) return out;
    return out.substr(nl + 1) + " " + out.substr(0, nl);
  }
  std::string with_token(const std::string& args, const std::string& path) const {
    return (*this)("-H 'X-Orvel-Token: " + token + "' " + args, path);
  }
};

std::string jpeg(char fill) {
  return std::string("\xFF\xD8", 2) + std::string(300, fill) + std::string("\xFF\xD9", 2);
}

std::string update(const std::string& uid, std::int64_t project, const std::string& act,
                   const std::string& more, const std::string& photo = "") {
  return R"({"uid":")" + uid + R"(","project_id":)" + std::to_string(project) + R"(,"act_id":")" +
         act + R"(","at":"2026-01-02 10:00")" + more + R"(,"photos":[)" +
         (photo.empty() ? "" : "\"data:image/jpeg;base64," + base64_encode(photo) + "\"") + "]}";
}

std::set<std::string> photo_files(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename());
  return out;
}

// The office's administrator (signed in) and its first project, V-1; the
// project's id.
std::int64_t admin_and_project(Program& office) {
  EXPECT_TRUE(office
                  .call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  const json::Value created = office.ok(
      "create_project",
      R"({"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":13,"start":46000,)"
      R"("target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,)"
      R"("area":null,"suburb":null,"block":null,"plot_no":null}}})");
  return static_cast<std::int64_t>(created.find("project_id")->to_double());
}

// A phone paired with OFFICE: its pairing link, and curl with its token.
struct Phone {
  std::string link;
  Curl curl;
};
Phone pair_phone(Program& office) {
  const std::string link =
      office.ok("mobile_pair", R"({"name":"موبايل الموقع"})").find("url")->as_string();
  return {link, Curl{"http://127.0.0.1:" + std::to_string(office.port()),
                     link.substr(link.find("#t=") + 3)}};
}

// The office's answer to a batch of UPDATES sent by curl (the body written
// in DIR first).
json::Value post_updates(const Curl& curl, const fs::path& dir,
                         const std::vector<std::string>& updates) {
  std::string body = R"({"updates":[)";
  for (std::size_t i = 0; i < updates.size(); ++i) body += (i ? "," : "") + updates[i];
  const fs::path file = dir / "batch.json";
  std::ofstream(file) << body << "]}";
  const std::string reply = curl.with_token("--data-binary @" + file.string(), "/api/updates");
  EXPECT_TRUE(reply.starts_with("200 ")) << reply.substr(0, 300);
  return json::parse(reply.substr(4)).value_or(json::Value());
}

TEST(SiteLink, PairServeTakeUpdatesRefuseAndRevoke) {
  const fs::path root = platform::fresh_test_dir("site-e2e");
  Program office(root / "office");
  office.start();
  const std::int64_t project = admin_and_project(office);

  // A blank name stores nothing and starts nothing.
  EXPECT_EQ(office.err("mobile_pair", R"({"name":"   "})"),
            "اكتب اسم للموبايل (مثلاً: موبايل م. فلان)");
  EXPECT_EQ(office.sql("SELECT count(*) FROM mobile_devices"), "0\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(office.port());
  EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' --noproxy '*' " + base + "/api/ping"),
            "000");

  const json::Value paired = office.ok("mobile_pair", R"({"name":"موبايل الموقع"})");
  const std::string link = paired.find("url")->as_string();
  ASSERT_TRUE(link.starts_with(base + "/#t=")) << link;
  const std::string token = link.substr(link.find("#t=") + 3);
  ASSERT_EQ(token.size(), 48u);

  // The QR code reads back to the link: Chromium draws the SVG, zbarimg reads it.
  const fs::path qr = root / "qr";
  fs::create_directories(qr);
  std::ofstream(qr / "qr.html")
      << "<html><body style=\"margin:0;background:#fff\"><img "
         "style=\"width:328px;height:328px\" src=\"qr.svg\"></body></html>";
  std::ofstream(qr / "qr.svg") << paired.find("svg")->as_string();
  shell("chromium --headless --no-sandbox --disable-gpu --window-size=360,360 --screenshot='" +
        (qr / "qr.png").string() + "' 'file://" + (qr / "qr.html").string() + "' 2>/dev/null");
  EXPECT_EQ(shell("zbarimg --raw -q '" + (qr / "qr.png").string() + "'"), link + "\n");

  Curl curl{base, token};
  EXPECT_EQ(curl("", "/api/ping"), R"(200 {"app":"Orvel","ok":true,"paired":false})");
  EXPECT_EQ(curl.with_token("", "/api/ping"), R"(200 {"app":"Orvel","ok":true,"paired":true})");
  const std::string unpaired =
      "401 {\"error\":\"الموبايل ده مش مربوط بأورفل (أو الربط اتلغى) — امسح الـ QR تاني من «📱 "
      "الموبايل»\"}";
  EXPECT_EQ(curl("", "/api/data"), unpaired);
  const std::string data = curl.with_token("--compressed", "/api/data?today=46010");
  EXPECT_TRUE(data.starts_with(R"(200 {"projects":[)")) << data.substr(0, 200);

  // A batch: a new update with a JPEG, a refused one, a repeat and a twin stem.
  const fs::path photos = office.app_dir() / "site_photos" / std::to_string(project);
  const fs::path batch = root / "batch.json";
  std::ofstream(batch) << R"({"updates":[)"
                       << update("a b", project, "A", R"(,"start":46005)", jpeg('1')) << ","
                       << update("refused", project, "NOPE", "", jpeg('2')) << "]}";
  EXPECT_EQ(curl.with_token("--data-binary @" + batch.string(), "/api/updates"),
            R"(200 {"applied":1,"results":[{"new":true,"ok":true,"uid":"a b"},)"
            R"({"error":"النشاط «NOPE» غير موجود في المشروع","ok":false,"uid":"refused"}]})");
  EXPECT_EQ(photo_files(photos), std::set<std::string>{"ab_0.jpg"});
  EXPECT_EQ(file_text(photos / "ab_0.jpg"), jpeg('1'));
  EXPECT_EQ(curl.with_token("--data-binary @" + batch.string(), "/api/updates"),
            R"(200 {"applied":0,"results":[{"new":false,"ok":true,"uid":"a b"},)"
            R"({"error":"النشاط «NOPE» غير موجود في المشروع","ok":false,"uid":"refused"}]})");
  EXPECT_EQ(photo_files(photos), std::set<std::string>{"ab_0.jpg"});
  std::ofstream(batch) << R"({"updates":[)"
                       << update("ab", project, "A", R"(,"pct":0.5)", jpeg('3')) << "]}";
  EXPECT_TRUE(curl.with_token("--data-binary @" + batch.string(), "/api/updates")
                  .starts_with(R"(200 {"applied":1)"));
  const std::set<std::string> both = photo_files(photos);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both.contains("ab_0.jpg"));
  EXPECT_TRUE(std::ranges::any_of(both, [](const std::string& n) {
    return n.starts_with("ab_0-") && n.size() == std::string("ab_0-").size() + 16 + 4;
  }));
  EXPECT_EQ(file_text(photos / "ab_0.jpg"), jpeg('1'));

  // The office sees them, with their photos; a path is no photo name.
  const json::Value list = office.ok("site_updates_list", R"({"projectId":null,"limit":null})");
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[1].find("device")->as_string(), "موبايل الموقع");
  EXPECT_EQ(
      office
          .ok("site_photo", R"({"projectId":)" + std::to_string(project) + R"(,"name":"ab_0.jpg"})")
          .as_string(),
      "data:image/jpeg;base64," + base64_encode(jpeg('1')));
  EXPECT_EQ(office.err("site_photo", R"({"projectId":1,"name":"../corvantis.db"})"),
            "اسم صورة غلط");
  EXPECT_EQ(office.err("site_revert", R"({"uid":"a b"})"),
            "فيه تحديث أحدث على النشاط ده من الموقع — ارجع الأحدث الأول");
  EXPECT_TRUE(office.call("site_revert", R"({"uid":"ab"})").find("ok"));
  EXPECT_EQ(office.err("site_revert", R"({"uid":"ab"})"), "التحديث ده اترجع قبل كده");

  // Bodies: one byte over 60 MiB, a declared 100 MiB, a gzip bomb.
  const fs::path big = root / "big.bin";
  shell("head -c 63963136 /dev/zero > '" + big.string() + "'");  // 61 MiB
  const std::string too_big =
      "413 {\"error\":\"البيانات كبيرة قوي — أورفل بياخد لحد 60 ميجا في المرة\"}";
  EXPECT_EQ(curl.with_token("--data-binary @" + big.string(), "/api/updates"), too_big);
  EXPECT_EQ(curl("--data-binary @" + big.string(), "/api/updates"), unpaired);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(curl.with_token("-H 'Content-Length: 104857600' --data-binary 'x' --max-time 5",
                            "/api/updates"),
            too_big);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  const fs::path bomb = root / "bomb.gz";
  shell("head -c 200000000 /dev/zero | gzip -9 > '" + bomb.string() + "'");
  EXPECT_TRUE(
      curl.with_token("-H 'Content-Encoding: gzip' --data-binary @" + bomb.string(), "/api/updates")
          .starts_with("415 "));

  // Idle connections wait for the pool of four; they add no threads.
  const int before = threads_of(office.pid());
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(office.port());
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back(fd);
  }
  // A request behind them is answered once the server has taken them all.
  EXPECT_EQ(curl.with_token("", "/api/ping"), R"(200 {"app":"Orvel","ok":true,"paired":true})");
  EXPECT_LE(threads_of(office.pid()), before + 2) << before;
  for (int fd : idle) ::close(fd);

  // 300 slow peers (half heads, update bodies that stall) leave the phone
  // served at once, and the server serves on once they go.
  {
    testing_support::SlowPeers heads(office.port(), 150, "GET /api/ping HTTP/1.1\r\nHost: h\r\n");
    testing_support::SlowPeers bodies(office.port(), 150,
                                      "POST /api/updates HTTP/1.1\r\nHost: h\r\nX-Orvel-Token: " +
                                          token + "\r\nContent-Length: 9000\r\n\r\n{");
    ASSERT_EQ(heads.size() + bodies.size(), 300u);
    ASSERT_TRUE(testing_support::wait_accepted(office.port()));
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(curl.with_token("", "/api/ping"), R"(200 {"app":"Orvel","ok":true,"paired":true})");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 3s);
  }
  EXPECT_EQ(curl.with_token("", "/api/ping"), R"(200 {"app":"Orvel","ok":true,"paired":true})");
  // A path far past any route is answered at once.
  EXPECT_EQ(curl("--max-time 5 -o /dev/null", "/" + std::string(100 * 1024, 'p')), "414 ");
  // An update for a project that does not exist leaves no folder behind.
  std::ofstream(batch) << R"({"updates":[)" << update("ghost", 999999, "A", "", jpeg('4')) << "]}";
  EXPECT_EQ(
      curl.with_token("--data-binary @" + batch.string(), "/api/updates"),
      R"(200 {"applied":0,"results":[{"error":"المشروع مش موجود","ok":false,"uid":"ghost"}]})");
  EXPECT_FALSE(fs::exists(office.app_dir() / "site_photos" / "999999"));

  // The page, opened from the link in headless Chromium.
  const fs::path shots = fs::path(ORVEL_ARTIFACTS) / "site";
  fs::create_directories(shots);
  const std::string page =
      shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js '" + link +
            "' '" + shots.string() + "' 2>&1");
  EXPECT_NE(page.find("\"ok\":true"), std::string::npos) << page;
  const json::Value after = office.ok("site_updates_list", R"({"projectId":null,"limit":null})");
  ASSERT_GE(after.as_array().size(), 3u) << page;
  const json::Value& from_page = after.as_array()[0];
  EXPECT_EQ(from_page.find("photos")->as_array().size(), 1u) << json::write(from_page);
  EXPECT_EQ(from_page.find("pct")->to_double(), 0.5);
  // The site app's copy, loaded from its asset origin, pairs from a pasted
  // link and reaches the server through its bridge.
  const std::string app =
      shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js --app '" +
            link + "' '" + shots.string() + "' 2>&1");
  EXPECT_NE(app.find("\"ok\":true"), std::string::npos) << app;

  // The token is nowhere in the database files.
  office.stop();
  for (const auto& e : fs::directory_iterator(office.app_dir())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(file_text(e.path()).find(token), std::string::npos) << e.path();
    }
  }
  office.start();
  ASSERT_TRUE(office.call("login", R"({"username":"admin","password":"secret-pass"})").find("ok"));
  // The server came back with the program; revoking and switching off end it.
  EXPECT_EQ(curl.with_token("", "/api/data").substr(0, 3), "200");
  office.ok("mobile_revoke", R"({"id":1})");
  EXPECT_EQ(curl.with_token("", "/api/data"), unpaired);
  const json::Value off = office.ok("mobile_enable", R"({"on":false})");
  EXPECT_TRUE(off.find("port")->is_null());
  EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' --noproxy '*' " + base + "/api/ping"),
            "000");
  office.stop();
  fs::remove_all(root);
}

// The phone page in headless Chromium against the program: a batch refused
// as busy (429) waits for the server's Retry-After and then goes by itself;
// an update the inspection gate refuses stays on the phone with its photo,
// marked with the reason, until it is edited (then taken) or discarded; a
// photo the office had no room for stays queued on its own.
TEST(SiteLink, ThePhonePageWaitsWhenBusyAndKeepsWhatIsRefused) {
  const fs::path root = platform::fresh_test_dir("site-page");
  Program office(root / "office");
  office.start();
  const std::string project = std::to_string(admin_and_project(office));
  const std::string link =
      office.ok("mobile_pair", R"({"name":"موبايل الموقع"})").find("url")->as_string();
  const fs::path shots = fs::path(ORVEL_ARTIFACTS) / "site";
  fs::create_directories(shots);
  const auto page = [&](const std::string& mode, const std::string& more = "") {
    return shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js " + mode +
                 " '" + link + "' '" + shots.string() + "' " + more + " 2>&1");
  };

  const std::string busy = page("--busy");
  EXPECT_NE(busy.find("\"ok\":true"), std::string::npos) << busy;
  EXPECT_EQ(office.sql("SELECT count(*) FROM site_updates WHERE pct=0.75"), "1\n");

  // A concrete pour, with the gate on: closing it needs a passed inspection.
  office.ok("qa_gate_set", R"({"on":true})");
  office.ok("edit_activity", R"({"projectId":)" + project +
                                 R"(,"actId":"B","name":"صب خرسانة الأساسات","department":null,)"
                                 R"("executor":null,"reset":false})");
  const std::string refused = page("--refused", "B");
  EXPECT_NE(refused.find("\"ok\":true"), std::string::npos) << refused;
  // What the office got: the edited update, with the photo that stayed on
  // the phone while it was refused; nothing that closes the pour.
  EXPECT_EQ(office.sql("SELECT pct || ' ' || json_array_length(photos) FROM site_updates WHERE "
                       "act_id='B'"),
            "0.5 1\n");
  // Photos the office has no room for wait on the phone as an update of
  // their own (the page against a site server that Node plays).
  const std::string left =
      shell(std::string("cd '") + ORVEL_WEB_DIR +
            "' && node tests/phone_page_run.js --photos-left '" + shots.string() + "' 2>&1");
  EXPECT_NE(left.find("\"ok\":true"), std::string::npos) << left;
  office.stop();
  fs::remove_all(root);
}

// The phone page in headless Chromium against a program whose data folder
// has room for no more files (with space to spare): an update's photo that
// could not be written stays on the phone, said why, and arrives once the
// office has room again.
TEST(SiteLink, APhotoTheOfficeCouldNotWriteWaitsOnThePhoneUntilItCan) {
  const fs::path root = platform::fresh_test_dir("site-photos-kept");
  const fs::path data = root / "office/data/com.corvantis.planner";
  fs::create_directories(data);
  // A file system of its own, with far more space than the disk's floor.
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=2g,nr_inodes=512") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  Program office(root / "office");
  office.start();
  const std::string project = std::to_string(admin_and_project(office));
  const std::string link =
      office.ok("mobile_pair", R"({"name":"موبايل الموقع"})").find("url")->as_string();
  // The project's photo folder exists (earlier photos); then every free
  // inode is taken.
  fs::create_directories(data / "site_photos" / project);
  const fs::path fill = data / "fill";
  fs::create_directories(fill);
  int fillers = 0;
  for (;; ++fillers) {
    const int fd = ::open((fill / std::to_string(fillers)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_GT(fillers, 0);

  const fs::path shots = fs::path(ORVEL_ARTIFACTS) / "site";
  fs::create_directories(shots);
  const std::string kept = shell(std::string("cd '") + ORVEL_WEB_DIR +
                                 "' && node tests/phone_page_run.js --photos-kept '" + link +
                                 "' '" + shots.string() + "' '" + fill.string() + "' 2>&1");
  EXPECT_NE(kept.find("\"ok\":true"), std::string::npos) << kept;
  // The progress first, without its photo; then the photo on its own.
  EXPECT_EQ(office.sql("SELECT quote(pct) || ' ' || json_array_length(photos) FROM site_updates "
                       "ORDER BY rowid"),
            "0.5 0\nNULL 1\n");
  const auto names = json::parse(
      office.sql("SELECT photos FROM site_updates WHERE json_array_length(photos) = 1"));
  ASSERT_TRUE(names && names->is_array() && names->as_array().size() == 1u);
  const std::string photo =
      file_text(data / "site_photos" / project / names->as_array()[0].as_string());
  EXPECT_TRUE(photo.starts_with("\xFF\xD8")) << photo.size();

  // Replies lost on the way back: an update with three photos, sent again
  // while the office still cannot write them, then one sent again once it
  // can. Not one of the six photos is lost, and no progress is stored twice.
  const std::string lost = shell(std::string("cd '") + ORVEL_WEB_DIR +
                                 "' && node tests/phone_page_run.js --lost-reply '" + link + "' '" +
                                 shots.string() + "' '" + fill.string() + "' 2>&1");
  EXPECT_NE(lost.find("\"ok\":true"), std::string::npos) << lost;
  EXPECT_EQ(office.sql("SELECT quote(pct) || ' ' || json_array_length(photos) FROM site_updates "
                       "ORDER BY rowid"),
            "0.5 0\nNULL 1\n0.5 0\nNULL 3\n0.75 3\n");
  const auto all =
      json::parse(office.sql("SELECT json_group_array(value) FROM site_updates, "
                             "json_each(site_updates.photos)"));
  ASSERT_TRUE(all && all->is_array());
  EXPECT_EQ(all->as_array().size(), 7u);
  for (const json::Value& name : all->as_array()) {
    const std::string bytes = file_text(data / "site_photos" / project / name.as_string());
    EXPECT_TRUE(bytes.starts_with("\xFF\xD8")) << name.as_string() << " " << bytes.size();
  }
  office.stop();
}

// Two phones paired with the office: the second stores an update under the
// uid of the first's update just before the first's arrives. The first
// phone's page is not told its update was stored: it sends it again under a
// uid of its own, by itself, and the office keeps both, each as its phone
// sent it.
TEST(SiteLink, APhonesUpdateIsNeverTakenForAnotherPhonesUnderItsUid) {
  const fs::path root = platform::fresh_test_dir("site-uid-taken");
  Program office(root / "office");
  office.start();
  admin_and_project(office);
  const std::string link =
      office.ok("mobile_pair", R"({"name":"موبايل الموقع"})").find("url")->as_string();
  const std::string other =
      office.ok("mobile_pair", R"({"name":"موبايل تاني"})").find("url")->as_string();
  const fs::path shots = fs::path(ORVEL_ARTIFACTS) / "site";
  fs::create_directories(shots);
  const std::string page = shell(
      std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js --uid-taken '" +
      link + "' '" + shots.string() + "' '" + other.substr(other.find("#t=") + 3) + "' 2>&1");
  EXPECT_NE(page.find("\"ok\":true"), std::string::npos) << page;
  const std::size_t line = page.find("{\"ok\"");
  const auto result =
      json::parse(page.substr(line == std::string::npos ? page.size() : line,
                              line == std::string::npos ? 0 : page.find('\n', line) - line));
  ASSERT_TRUE(result && result->find("stolen")) << page;
  const std::string uid = result->find("stolen")->as_string();
  EXPECT_EQ(
      office.sql("SELECT (s.uid = '" + uid + "') || ' ' || d.name || ' ' || s.pct || ' ' || " +
                 "s.note || ' ' || json_array_length(s.photos) FROM site_updates s JOIN " +
                 "mobile_devices d ON d.id = s.device_id ORDER BY s.rowid"),
      "1 موبايل تاني 0.05 x 0\n0 موبايل الموقع 0.9 صب السقف 1\n");
  office.stop();
  fs::remove_all(root);
}

// The result line the phone page's driver prints, read as JSON.
json::Value page_result(const std::string& out) {
  const std::size_t line = out.find("{\"ok\"");
  if (line == std::string::npos) return json::Value();
  return json::parse(out.substr(line, out.find('\n', line) - line)).value_or(json::Value());
}

// The Base64 of every photo the rows of the phone NAME list, as the disk
// holds them, and those rows as "pct photos" lines.
struct PhoneRows {
  std::multiset<std::string> photos;
  std::string rows;
};
PhoneRows phone_rows(Program& office, const fs::path& folder, const std::string& name) {
  PhoneRows out;
  const std::string device = "(SELECT id FROM mobile_devices WHERE name='" + name + "')";
  out.rows = office.sql(
      "SELECT quote(pct) || ' ' || json_array_length(photos) FROM site_updates "
      "WHERE device_id=" +
      device + " ORDER BY rowid");
  std::istringstream names(
      office.sql("SELECT value FROM site_updates, json_each(photos) WHERE "
                 "device_id=" +
                 device));
  for (std::string n; std::getline(names, n);)
    out.photos.insert(base64_encode(file_text(folder / n)));
  return out;
}

std::multiset<std::string> texts_of(const json::Value* list) {
  std::multiset<std::string> out;
  if (list && list->is_array())
    for (const json::Value& v : list->as_array()) out.insert(v.as_string());
  return out;
}

// The phone page in headless Chromium: another phone's word-for-word copy of
// its queued update, with photos of its own, never makes the page drop its
// photos (it sends its update again under a uid of its own, and it is
// stored with them); and two tabs of the page sending one record at once
// store it once, whether its uid is another phone's or its photo must wait.
TEST(SiteLink, ThePageDropsAPhotoOnlyOnceItIsStored) {
  const fs::path root = platform::fresh_test_dir("site-copied");
  Program office(root / "office");
  office.start();
  const std::string project = std::to_string(admin_and_project(office));
  const fs::path folder = office.app_dir() / "site_photos" / project;
  const std::string shots = (fs::path(ORVEL_ARTIFACTS) / "site").string();
  fs::create_directories(shots);
  const std::string link =
      office.ok("mobile_pair", R"({"name":"موبايل الموقع"})").find("url")->as_string();
  const std::string other =
      office.ok("mobile_pair", R"({"name":"موبايل تاني"})").find("url")->as_string();
  const std::string theirs = other.substr(other.find("#t=") + 3);
  const auto page = [&](const std::string& mode, const std::string& more) {
    return shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js " + mode +
                 " '" + link + "' '" + shots + "' '" + theirs + "' " + more + " 2>&1");
  };

  const std::string copied = page("--copied", "");
  EXPECT_NE(copied.find("\"ok\":true"), std::string::npos) << copied;
  const json::Value got = page_result(copied);
  ASSERT_TRUE(got.find("stolen")) << copied;
  const std::string uid = got.find("stolen")->as_string();
  EXPECT_EQ(office.sql("SELECT d.name || ' ' || json_array_length(s.photos) FROM site_updates s "
                       "JOIN mobile_devices d ON d.id=s.device_id WHERE s.uid='" +
                       uid + "'"),
            "موبايل تاني 2\n");
  PhoneRows mine = phone_rows(office, folder, "موبايل الموقع");
  EXPECT_EQ(mine.rows, "0.75 2\n");
  EXPECT_EQ(mine.photos, texts_of(got.find("photos")));
  EXPECT_EQ(phone_rows(office, folder, "موبايل تاني").photos, texts_of(got.find("theirs")));

  const std::string tabs = page("--two-tabs", "'" + folder.string() + "'");
  EXPECT_NE(tabs.find("\"ok\":true"), std::string::npos) << tabs;
  const json::Value two = page_result(tabs);
  ASSERT_TRUE(two.find("photos")) << tabs;
  EXPECT_EQ(two.find("waiting")->to_double(), 1.0) << tabs;
  mine = phone_rows(office, folder, "موبايل الموقع");
  // The copy's update, the record taken once under a uid of its own, the
  // progress stored without its photo, and the photo alone once.
  EXPECT_EQ(mine.rows, "0.75 2\n0.25 1\n0.5 0\nNULL 1\n");
  std::multiset<std::string> sent = texts_of(got.find("photos"));
  for (const std::string& p : texts_of(two.find("photos"))) sent.insert(p);
  EXPECT_EQ(mine.photos, sent);
  office.stop();
  fs::remove_all(root);
}

// Updates that hold nothing to store (no progress, dates or note, and no
// photo the office keeps), through real sockets and through the phone page
// in headless Chromium: none is stored, neither the revision nor the
// office's page hears of them, and the phone is told why; every photo
// dropped is named with its reason. The page tells first how many updates
// were sent, then lists the reasons, each the notice's width, set apart.
TEST(SiteLink, NothingEmptyIsStoredAndEveryDroppedPhotoIsNamed) {
  const fs::path root = platform::fresh_test_dir("site-nothing");
  Program office(root / "office");
  office.start();
  const std::int64_t project = admin_and_project(office);
  const auto [link, curl] = pair_phone(office);
  const auto post = [&](const std::vector<std::string>& updates) {
    return post_updates(curl, root, updates);
  };
  const auto photos = [](const std::vector<std::string>& bytes) {
    std::string out;
    for (const std::string& b : bytes)
      out += (out.empty() ? "" : ",") + ("\"data:image/jpeg;base64," + base64_encode(b) + "\"");
    return R"(,"photos":[)" + out + "]";
  };
  const auto raw = [&](const std::string& uid, const std::string& more) {
    return R"({"uid":")" + uid + R"(","project_id":)" + std::to_string(project) +
           R"(,"act_id":"A","at":"2026-01-02 10:00")" + more + "}";
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
  const std::string short_jpeg = std::string("\xFF\xD8", 2) + std::string(97, 's');
  std::string big = jpeg('b');
  big.resize(9u << 20, 'b');
  const std::string rev = json::write(office.ok("sync_rev"));
  const auto events = office.events().size();

  // A PNG alone, a JPEG of 99 bytes alone, no photos: none is stored.
  const json::Value nothing =
      post({raw("png", photos({png})), raw("short", photos({short_jpeg})), raw("none", "")});
  // Each refused, for the phone to drop, its refused photo named.
  const std::string empty =
      R"({"empty":true,"error":")" + std::string(mobile::kNothingToStore) + R"(","ok":false,)";
  const std::string not_jpeg =
      R"("photos_refused":[{"error":")" + std::string(mobile::kPhotoNotJpeg) + R"(","index":0}],)";
  EXPECT_EQ(json::write(nothing), R"({"applied":0,"results":[)" + empty + not_jpeg +
                                      R"("uid":"png"},)" + empty + not_jpeg + R"("uid":"short"},)" +
                                      empty + R"("uid":"none"}]})");
  EXPECT_EQ(office.sql("SELECT count(*) FROM site_updates"), "0\n");
  EXPECT_EQ(json::write(office.ok("sync_rev")), rev);
  EXPECT_EQ(office.events().size(), events);

  // With progress, a PNG and a photo over 8 MiB beside a good photo: stored
  // with the good one, both dropped photos named.
  const json::Value stored = post({raw("half", R"(,"pct":0.5)" + photos({png, big, jpeg('g')}))});
  EXPECT_EQ(json::write(stored),
            R"({"applied":1,"results":[{"new":true,"ok":true,)"
            R"("photos_refused":[{"error":")" +
                std::string(mobile::kPhotoNotJpeg) + R"(","index":0},{"error":")" +
                std::string(mobile::kPhotoTooBig) + R"(","index":1}],"uid":"half"}]})");
  EXPECT_EQ(office.sql("SELECT uid || ' ' || pct || ' ' || json_array_length(photos) FROM "
                       "site_updates"),
            "half 0.5 1\n");
  EXPECT_NE(json::write(office.ok("sync_rev")), rev);
  EXPECT_EQ(std::count(office.events().begin(), office.events().end(), "site-updates"), 1);

  // The phone page: a record's two dropped photos both named under the
  // count of updates sent; records with nothing else but refused photos
  // dropped, said why, and never stored; five reasons of one send listed.
  const std::string shots = (fs::path(ORVEL_ARTIFACTS) / "site").string();
  fs::create_directories(shots);
  const std::string page =
      shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js --nothing '" +
            link + "' '" + shots + "' " + std::to_string(project) + " 2>&1");
  EXPECT_NE(page.find("\"ok\":true"), std::string::npos) << page;
  EXPECT_EQ(office.sql("SELECT uid || ' ' || pct || ' ' || json_array_length(photos) FROM "
                       "site_updates ORDER BY rowid"),
            "half 0.5 1\ntwo-dropped 0.5 1\nfive-stored 0.5 1\n");
  office.stop();
  fs::remove_all(root);
}

// The phone page in headless Chromium tells how a send ended in a notice
// that stays on the screen whatever its length, upright (360 x 740, twelve
// reasons) and on its side (740 x 360, eight): the count at its top, the
// reasons scrolling under it. A send the office stored nothing of is told
// so, never with a check mark: an update whose first twelve photos the
// office took none of stays on the phone with its later photo alone, and
// the page sends that by itself once its hold is over; it is stored.
TEST(SiteLink, TheSendNoticeFitsTheScreenAndTellsWhatWasStored) {
  const fs::path root = platform::fresh_test_dir("site-notice");
  Program office(root / "office");
  office.start();
  const std::int64_t project = admin_and_project(office);
  const std::string link = pair_phone(office).link;
  const std::string shots = (fs::path(ORVEL_ARTIFACTS) / "site").string();
  fs::create_directories(shots);
  const std::string out =
      shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js --notice '" +
            link + "' '" + shots + "' " + std::to_string(project) + " 2>&1");
  EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out;
  const json::Value got = page_result(out);
  ASSERT_TRUE(got.find("photo")) << out;
  EXPECT_EQ(office.sql("SELECT uid || ' ' || quote(pct) || ' ' || json_array_length(photos) FROM "
                       "site_updates ORDER BY rowid"),
            "upright-stored 0.5 0\nside-stored 0.5 0\ntwelve NULL 1\n");
  const auto names = json::parse(office.sql("SELECT photos FROM site_updates WHERE uid='twelve'"));
  ASSERT_TRUE(names && names->is_array() && names->as_array().size() == 1u);
  EXPECT_EQ(base64_encode(file_text(office.app_dir() / "site_photos" / std::to_string(project) /
                                    names->as_array()[0].as_string())),
            got.find("photo")->as_string());
  office.stop();
  fs::remove_all(root);
}

// The code points is_blank finds blank, surrogates aside, in ranges.
json::Value blank_ranges() {
  json::Value out = json::Value::array();
  std::optional<std::pair<char32_t, char32_t>> run;
  const auto flush = [&] {
    if (!run) return;
    json::Value r = json::Value::array();
    r.push_back(static_cast<std::int64_t>(run->first));
    r.push_back(static_cast<std::int64_t>(run->second));
    out.push_back(std::move(r));
    run.reset();
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_char(text, c);
    if (!is_blank(text)) {
      flush();
    } else if (run && run->second == c - 1) {
      run->second = c;
    } else {
      flush();
      run.emplace(c, c);
    }
  }
  flush();
  return out;
}

// A note that shows no character (white space, format and direction marks,
// fillers) is no note, the same to the office and to the phone page: each
// note of the table both are held to, sent alone through real sockets, is
// refused as empty when blank and stored otherwise; typed into the page's
// form in headless Chromium, a blank one is nothing to save and the others
// are sent and stored. The page's rule, as Chromium reads it, finds blank
// exactly the code points the office does.
TEST(SiteLink, ANoteThatShowsNoCharacterIsNoNoteOnEitherSide) {
  const fs::path root = platform::fresh_test_dir("site-blank");
  Program office(root / "office");
  office.start();
  const std::int64_t project = admin_and_project(office);
  const auto [link, curl] = pair_phone(office);
  auto table = json::parse(file_text(fs::path(ORVEL_FIXTURES) / "blank_notes.json"));
  ASSERT_TRUE(table) << table.error();
  const auto& cases = table->find("cases")->as_array();
  const auto shown = std::ranges::count_if(
      cases, [](const json::Value& c) { return !c.find("blank")->as_bool(); });

  std::vector<std::string> updates;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    updates.push_back(R"({"uid":"note-)" + std::to_string(i) + R"(","project_id":)" +
                      std::to_string(project) + R"(,"act_id":"A","at":"2026-01-02 10:00","note":)" +
                      json::write(*cases[i].find("note")) + "}");
  }
  const json::Value answer = post_updates(curl, root, updates);
  EXPECT_EQ(answer.find("applied")->to_double(), static_cast<double>(shown));
  const json::Value list = office.ok("site_updates_list", R"({"projectId":null,"limit":null})");
  std::map<std::string, std::string> notes;
  for (const json::Value& row : list.as_array())
    notes[row.find("uid")->as_string()] = row.find("note")->as_string();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json::Value& c = cases[i];
    SCOPED_TRACE(c.find("what")->as_string());
    const std::string uid = "note-" + std::to_string(i);
    const json::Value& result = answer.find("results")->as_array().at(i);
    if (c.find("blank")->as_bool()) {
      EXPECT_EQ(json::write(result), R"({"empty":true,"error":")" +
                                         std::string(mobile::kNothingToStore) +
                                         R"(","ok":false,"uid":")" + uid + R"("})");
      EXPECT_FALSE(notes.contains(uid));
    } else {
      EXPECT_EQ(json::write(result), R"({"new":true,"ok":true,"uid":")" + uid + R"("})");
      EXPECT_EQ(notes[uid], trim(c.find("note")->as_string()));
    }
  }

  const std::string shots = (fs::path(ORVEL_ARTIFACTS) / "site").string();
  fs::create_directories(shots);
  const std::string page =
      shell(std::string("cd '") + ORVEL_WEB_DIR + "' && node tests/phone_page_run.js --blank '" +
            link + "' '" + shots + "' 2>&1");
  const std::size_t line = page.find("{\"ok\":true");
  ASSERT_NE(line, std::string::npos) << page;
  auto from_page = json::parse(page.substr(line, page.find('\n', line) - line));
  ASSERT_TRUE(from_page) << page;
  const auto& judged = from_page->find("judged")->as_array();
  ASSERT_EQ(judged.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(judged[i].find("blank")->as_bool(), cases[i].find("blank")->as_bool())
        << cases[i].find("what")->as_string();
  EXPECT_EQ(json::write(*from_page->find("ranges")), json::write(blank_ranges()));
  // What the page sent is stored, every note with a character to show.
  const json::Value after = office.ok("site_updates_list", R"({"projectId":null,"limit":null})");
  ASSERT_EQ(after.as_array().size(), static_cast<std::size_t>(2 * shown));
  for (const json::Value& row : after.as_array())
    EXPECT_FALSE(is_blank(row.find("note")->as_string())) << row.find("uid")->as_string();
  office.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
