// Test helper for the site link: an application state over an in-memory
// database with the small company template and one project, an
// administrator signed in, folders in a temporary home, and the site server
// on an ephemeral loopback port when a test starts it. Requests can also be
// put to the server's service directly, without a socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/commands_testing.h"
#include "app/mobile/site_server.h"
#include "app/net/wire/http_server.h"
#include "app/state.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "platform/test_dir.h"
#include "store/mobile.h"

namespace orvel::testing_support {

// A body as the server's reader hands it over.
class TextBody final : public net::BodyReader {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  std::expected<std::string, Failure> read(std::uint64_t cap) override {
    if (text_.size() > cap) return std::unexpected(Failure::TooLarge);
    return text_;
  }

 private:
  std::string text_;
};

class SiteTest : public CommandsTest {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("site");
    for (const char* v :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ORVEL_SITE_PORT", "ORVEL_BIND_ADDR"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("ORVEL_SITE_PORT", "0", 1);
    ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
    std::filesystem::create_directories(data_dir());
    CommandsTest::SetUp();
    project_ = new_project();
    app_ = std::make_unique<AppHandle>(shell_, opener_, std::vector<std::string>{"orvel"});
    app_->register_state(std::move(state_));
    state = app_->state();
    service_ = mobile::site_service(*app_);
  }

  void TearDown() override {
    mobile::stop_site_server();
    if (auto last = mobile::site_state().last_error.lock()) (*last)->reset();
    app_.reset();
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path data_dir() const { return root_ / "data/com.corvantis.planner"; }

  // Pairs a phone for USER_ID straight in the store; returns its token.
  std::string paired_token(std::int64_t user_id,
                           const std::string& token = "00112233445566778899aabbccddeeff00112233") {
    auto db = state->db.lock();
    EXPECT_TRUE(pair_device(**db, "موبايل", token, user_id));
    return token;
  }

  struct Sent {
    net::HttpReply reply;
    bool screened_out = false;
  };

  // One request through the service as the server would put it.
  Sent request(std::string method, std::string target, net::HttpHeaders headers = {},
               std::string body = {}) {
    net::HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.path = r.target.substr(0, r.target.find('?'));
    r.headers = std::move(headers);
    if (!body.empty()) r.content_length = body.size();
    net::Admission admitted = service_.screen(r);
    if (admitted.refusal) return {std::move(*admitted.refusal), true};
    r.hold = admitted.hold;
    TextBody reader(admitted.body_max ? std::move(body) : std::string());
    return {service_.handle(r, reader), false};
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  platform::FakeShell shell_;
  platform::FakeOpener opener_;
  std::unique_ptr<AppHandle> app_;
  AppState* state = nullptr;
  net::HttpService service_;
  std::int64_t project_ = 0;
};

}  // namespace orvel::testing_support
