// Test helper for the office network: a main device inside the test process
// (an application state over an in-memory database with an administrator,
// its folders in a temporary home, the office server on an ephemeral
// loopback port) and ways to act as a paired computer against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/cmd/commands_testing.h"
#include "app/dispatch/gates.h"
#include "app/net/client/client_link.h"
#include "app/net/server/devices.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_state.h"
#include "app/net/wire/pairing.h"
#include "app/state.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "platform/test_dir.h"

namespace orvel::testing_support {

// Cheap enough for tests; the program's own cost is measured in bench/.
inline constexpr crypto::Argon2Cost kTestPairingCost{1, 64, 1};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("net");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ORVEL_NET_PORT",
                          "ORVEL_BIND_ADDR", "ORVEL_DISCOVERY_ADDR"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("ORVEL_NET_PORT", "0", 1);
    ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
    std::filesystem::create_directories(root_ / "data/com.corvantis.planner");
    net::set_pairing_cost(kTestPairingCost);
    app_ = std::make_unique<AppHandle>(shell_, opener_, std::vector<std::string>{"orvel"});
    auto state = seeded_state();
    auto admin = create_admin(*state, "admin", "المدير", "secret-pass");
    ASSERT_TRUE(admin) << admin.error();
    admin_ = *admin;
    app_->register_state(std::move(state));
    state_ = app_->state();
  }

  void TearDown() override {
    net::stop_office_server();
    if (auto link = net::client_link().lock()) **link = net::ClientLink{};
    set_client_session_source(nullptr);
    net::forget_cached_devices();
    net::set_pairing_cost(net::kPairingCost);
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::filesystem::remove_all(root_);
  }

  std::uint16_t start_server() {
    auto port = net::start_office_server(*app_);
    EXPECT_TRUE(port) << port.error();
    return port.value_or(0);
  }

  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(net::read_office_server_state().port);
  }

  // Pairs a new computer with the running server and makes it this
  // process's client link; returns the device id.
  std::string pair_and_link(const std::string& name = "جهاز الاختبار") {
    auto code = net::new_pairing_code();
    EXPECT_TRUE(code);
    auto paired = net::request_pairing(base(), *code, name);
    EXPECT_TRUE(paired) << paired.error();
    if (!paired) return {};
    if (auto link = net::client_link().lock())
      **link = net::ClientLink{base(), paired->device, paired->key, paired->name, {}, {}};
    return paired->device;
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  platform::FakeShell shell_;
  platform::FakeOpener opener_;
  std::unique_ptr<AppHandle> app_;
  AppState* state_ = nullptr;
  User admin_;
};

}  // namespace orvel::testing_support
