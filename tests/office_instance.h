// For end-to-end tests of the office network: a headless program with a
// home of its own, driven request by request, and a free port pair on the
// loopback network for its office server and discovery.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/secret.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel::testing_support {

namespace fs = std::filesystem;

// Runs a shell command line and gives its standard output.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A TCP port free on 127.0.0.1 whose UDP port + 1 is free too.
inline std::uint16_t free_port_pair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof addr;
    ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    ::close(tcp);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_port = htons(static_cast<std::uint16_t>(port + 1));
    const bool udp_free =
        port < 65535 && ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(udp);
    if (udp_free) return port;
  }
  return 0;
}

// The company template of the store tests in a data folder's database, so
// that projects are quick to make.
inline void prepare_database(const fs::path& app_dir) {
  fs::create_directories(app_dir);
  auto db = open_database((app_dir / "corvantis.db").string());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(insert_catalogue(*db));
  ASSERT_TRUE(insert_template(*db, "القالب", small_template()));
  ASSERT_TRUE(sql::execute(*db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
}

// One headless program and its home.
class Instance {
 public:
  // EXTRA adds to (or replaces) the environment, e.g. the site server's port.
  Instance(const fs::path& home, std::uint16_t port,
           const std::map<std::string, std::string>& extra = {})
      : home_(home) {
    for (const char* d : {"data", "config", "run", "docs"}) fs::create_directories(home / d);
    fs::permissions(home / "run", fs::perms::owner_all);
    env_ = {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"TZ", "Asia/Kuwait"},
            {"COMPUTERNAME", "office-" + home.filename().string()},
            {"ORVEL_NET_PORT", std::to_string(port)},
            {"ORVEL_BIND_ADDR", "127.0.0.1"},
            {"ORVEL_DISCOVERY_ADDR", "127.0.0.1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto& [k, v] : extra) env_[k] = v;
  }

  void start() {
    child_ = std::make_unique<Child>(std::vector<std::string>{ORVEL_BINARY, "--headless"}, env_);
  }
  void stop() {
    child_->close_input();
    EXPECT_EQ(child_->wait(), 0) << child_->all_stderr();
    child_.reset();
    events_.clear();
  }
  // Ends the program at once, as kill -9 would. The events it printed and no
  // test took are dropped, as stop() does.
  void kill() {
    ::kill(child_->pid(), SIGKILL);
    child_->wait();
    child_.reset();
    events_.clear();
  }
  // Ends the input and, unless the program has ended by then, kills it
  // (SIGKILL) after DELAY. Gives the exit code (-1 after the kill).
  int end_input_and_kill_after(std::chrono::milliseconds delay) {
    child_->close_input();
    std::this_thread::sleep_for(delay);
    if (!child_->ended()) ::kill(child_->pid(), SIGKILL);
    const int code = child_->wait();
    child_.reset();
    return code;
  }
  bool running() const { return child_ != nullptr; }
  pid_t pid() const { return child_->pid(); }

  // The reply object of one command. The events the program prints while
  // it runs are kept (see next_event).
  json::Value call(const std::string& cmd, const std::string& args = "{}") {
    return reply(send(cmd, args));
  }
  // Sends one command and goes on without its reply; its id, for reply().
  std::string send(const std::string& cmd, const std::string& args = "{}") {
    const std::string id = std::to_string(++next_id_);
    child_->write("{\"id\":\"" + id + "\",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n");
    return id;
  }
  // The reply object of the command sent as ID; the events printed before
  // it are kept.
  json::Value reply(const std::string& id) {
    if (auto early = replies_.find(id); early != replies_.end()) {
      json::Value v = std::move(early->second);
      replies_.erase(early);
      return v;
    }
    for (;;) {
      auto line = child_->read_line(60s);
      if (!line) {
        ADD_FAILURE() << "no reply to " << id;
        return json::Value();
      }
      auto v = json::parse(*line);
      if (!v || keep_event(*v)) continue;
      const json::Value* got = v->find("id");
      if (got && got->is_string() && got->as_string() == id) return *v;
    }
  }
  // The payload of the first event NAME the program printed and no test
  // took yet: one kept while replies were read, or the next one printed
  // within WITHIN. None when none came.
  std::optional<json::Value> next_event(const std::string& name,
                                        std::chrono::milliseconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen) {
        if (events_[seen].first != name) continue;
        json::Value payload = std::move(events_[seen].second);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(seen));
        return payload;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_->read_line(left);
      if (!line) return std::nullopt;
      // A reply read meanwhile is kept for reply().
      if (auto v = json::parse(*line); v && !keep_event(*v))
        if (const json::Value* id = v->find("id"); id && id->is_string())
          replies_[id->as_string()] = std::move(*v);
    }
  }
  // Takes the payloads of the events NAME printed so far (no waiting).
  std::vector<json::Value> take_events(const std::string& name) {
    std::vector<json::Value> taken;
    std::erase_if(events_, [&](auto& e) {
      if (e.first != name) return false;
      taken.push_back(std::move(e.second));
      return true;
    });
    return taken;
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

  fs::path app_dir() const { return home_ / "data/com.corvantis.planner"; }
  platform::SecretScope secret_scope() const {
    platform::SecretScope scope;
    scope.key_file = home_ / "config/com.corvantis.planner" / platform::kProtectKeyFile;
    scope.machine = platform::read_machine_id().value();
    scope.uid = static_cast<std::uint32_t>(::getuid());
    return scope;
  }

 private:
  // A line the program printed that tells of an event is kept, and true.
  bool keep_event(const json::Value& line) {
    const json::Value* name = line.find("event");
    if (!name || !name->is_string()) return false;
    const json::Value* payload = line.find("payload");
    events_.emplace_back(name->as_string(), payload ? *payload : json::Value());
    return true;
  }

  fs::path home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> child_;
  int next_id_ = 0;
  std::vector<std::pair<std::string, json::Value>> events_;  // printed, not taken yet
  std::map<std::string, json::Value> replies_;               // read while events were looked for
};

}  // namespace orvel::testing_support
