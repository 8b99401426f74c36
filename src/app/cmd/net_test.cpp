/*
 * Exercises the main device's commands with the NetTest fixture, which supplies the server, the
 * paired computers and the signed-in state. The tests follow pairing codes through the server
 * switch, check which commands a viewer may use, and compare the list of paired computers with
 * what is stored. The last one changes that list from several threads at once.
 */
#include "app/cmd/net.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/net/server/devices.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/pairing.h"
#include "core/text.h"
#include "store/settings.h"

namespace orvel {
namespace {

using testing_support::NetTest;

class NetCommandsTest : public NetTest {
 protected:
  // Signs in as the administrator first, since a user has to be added before the new login, and
  // leaves the new user signed in. Later commands in the test therefore run with that role.
  User sign_in_as(const std::string& name, const std::string& role) {
    EXPECT_TRUE(login(*state_, "admin", "secret-pass"));
    EXPECT_TRUE(add_user(*state_, name, name, "password-1", role));
    auto user = login(*state_, name, "password-1");
    EXPECT_TRUE(user);
    return user.value_or(User{});
  }
  // Gives the raw text of the paired-computer list, or an empty string when none is stored.
  std::string stored_setting() {
    auto db = state_->db.lock();
    return get_setting(**db, "net_devices").value().value_or("");
  }
};

TEST_F(NetCommandsTest, PairingCodesNeedTheServerAndReplaceEachOther) {
  EXPECT_EQ(net_pair_code(*state_).error(), kStartMainFirst);
  auto status = net_server_enable(*app_, *state_, true);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->urls, std::vector<std::string>{"127.0.0.1:" + std::to_string(*status->port)});
  auto first = net_pair_code(*state_);
  ASSERT_TRUE(first);
  // Two groups of four with a space between them make nine characters.
  EXPECT_EQ(first->code.size(), 9u);
  EXPECT_EQ(first->code[4], ' ');
  EXPECT_EQ(first->minutes, 10u);
  auto second = net_pair_code(*state_);
  const std::string first_digits = keep_digits(first->code);
  // Two random codes may turn out equal, and then the first would still be valid, so the check
  // runs only when they differ.
  if (first_digits != keep_digits(second->code)) {
    EXPECT_EQ(net::request_pairing(base(), first_digits, "x").error(), net::kWrongCode);
  }
  auto off = net_server_enable(*app_, *state_, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(off->port);
  EXPECT_EQ(net_pair_code(*state_).error(), kStartMainFirst);
}

TEST_F(NetCommandsTest, AdministratorsOnlyExceptTheStatus) {
  // This starts the server without going through net_server_enable, so no setting is stored.
  start_server();
  sign_in_as("viewer", "viewer");
  EXPECT_EQ(net_devices(*state_).error(), kRoleRefused);
  EXPECT_EQ(net_pair_code(*state_).error(), kRoleRefused);
  EXPECT_EQ(net_device_revoke(*state_, "x").error(), kRoleRefused);
  EXPECT_EQ(net_server_enable(*app_, *state_, false).error(), kRoleRefused);
  auto status = net_server_status(*state_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->enabled);  // running, but no setting asks for it
  EXPECT_TRUE(status->port);
  ASSERT_TRUE(logout(*state_));
  EXPECT_EQ(net_server_status(*state_).error(), kSignInFirst);
}

TEST_F(NetCommandsTest, DevicesAreListedWithoutKeysAndStoredProtected) {
  start_server();
  pair_and_link("الأول");
  const std::string second = pair_and_link("الثاني");
  auto devices = net_devices(*state_);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].name, "الأول");
  // The link holds the key of the computer paired last. It is searched for in hex form, as raw key
  // bytes would not show up in readable text.
  const std::string key = (*net::client_link().lock())->key;
  const std::string stored = stored_setting();
  EXPECT_EQ(stored.find(hex_lower(key)), std::string::npos);
  EXPECT_NE(stored.find(second), std::string::npos);

  std::string upper = second;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made only of digits has no upper-case form, and revoking it here would remove the real
  // computer.
  if (upper != second) {
    EXPECT_EQ(net_device_revoke(*state_, upper).error(), kNoSuchDevice);
  }
  ASSERT_TRUE(net_device_revoke(*state_, second));
  EXPECT_EQ(net_devices(*state_)->size(), 1u);
  // The cache and the stored list agree.
  net::forget_cached_devices();
  EXPECT_EQ(net::read_devices(*state_).size(), 1u);
}

TEST_F(NetCommandsTest, AnUnreadableListReadsAsEmptyAndChangesNeverLoseEachOther) {
  {
    auto db = state_->db.lock();
    // The entry is valid JSON but has a number as its id and no other fields, so it can't be read
    // as a computer.
    ASSERT_TRUE(set_setting(**db, "net_devices", "[{\"id\":1}]"));
  }
  EXPECT_TRUE(net::read_devices(*state_).empty());

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    writers.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        (void)net::update_devices(*state_, [&](std::vector<net::PairedDevice>& list) {
          // The ids 0 to 9, 100 to 109 and so on never collide between threads.
          list.push_back({Device{std::to_string(t * 100 + i), "n", "k", "c", std::nullopt}, {}});
          return ok();
        });
      }
    });
  }
  for (std::thread& w : writers) w.join();
  net::forget_cached_devices();
  // Four threads with ten additions each make 40; an update that overwrote another would leave
  // fewer. Dropping the cache first makes the count come from the stored list.
  EXPECT_EQ(net::read_devices(*state_).size(), 40u);
}

}  // namespace
}  // namespace orvel
