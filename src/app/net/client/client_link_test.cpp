/*
 * Checks how a typed address becomes a base address, and how net_client_set, load_client_link and
 * net_client_status link, reload and unlink this computer. The link is one shared object behind
 * client_link(), so the tests clear or set it directly to imitate a restart or a linked computer.
 * One process plays both sides: the fixture's own server acts as the main device once its slot is
 * taken out of office_state(). In the long test, later steps rely on the sign-in, link and file
 * that earlier ones left.
 */
#include "app/net/client/client_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/cmd/net.h"
#include "app/net/client/client_calls.h"
#include "app/net/wire/net_testing.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "platform/secret.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;
using testing_support::NetTest;

TEST(ClientLink, AddressesAreNormalised) {
  struct Case {
    std::string typed;
    std::optional<std::string> base;
  };
  // A colon in the host part is enough to keep the default port off, so the bare IPv6 text gets no
  // 8766. Outer spaces, a no-break space and trailing slashes are trimmed, while an inner slash,
  // an inner space or an upper-case scheme gives none.
  const Case cases[] = {
      {"192.168.1.5", "http://192.168.1.5:8766"},
      {"192.168.1.5:9000", "http://192.168.1.5:9000"},
      {"  http://192.168.1.5/ ", "http://192.168.1.5:8766"},
      {"\u00a0192.168.1.5//", "http://192.168.1.5:8766"},
      {"fe80::1", "http://fe80::1"},
      {"HTTP://192.168.1.5", std::nullopt},
      {"https://192.168.1.5", std::nullopt},
      {"httpserver", std::nullopt},  // begins with "https"
      {"main pc", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
      {"a/b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_server_address(c.typed), c.base) << c.typed;
}

class ClientLinkTest : public NetTest {
 protected:
  fs::path link_path() const { return root_ / "data/com.corvantis.planner/net_client.json"; }
};

TEST_F(ClientLinkTest, LinksChecksAndUnlinksStepByStep) {
  ASSERT_TRUE(logout(*state_));
  // With accounts on this computer and nobody signed in, only an administrator links.
  EXPECT_EQ(net_client_set(*state_, "127.0.0.1:1", "12345678", std::nullopt).error(), kSignInFirst);
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  const std::string bad_address =
      "اكتب عنوان الجهاز الرئيسي زي ما بيظهر عنده في «الإعدادات» (مثلاً 192.168.1.5)";
  // An empty server text is still a request to link, so it fails as an address; std::nullopt is
  // what asks to unlink.
  EXPECT_EQ(net_client_set(*state_, "", "12345678", std::nullopt).error(), bad_address);
  // The main device is asked before the code is looked at.
  EXPECT_EQ(net_client_set(*state_, "127.0.0.1:1", "12", std::nullopt).error(), kMainUnreachable);

  start_server();
  EXPECT_EQ(net_client_set(*state_, base(), "12345678", std::nullopt).error(),
            "الجهاز ده هو الجهاز الرئيسي — اقفل «الجهاز الرئيسي» من الإعدادات الأول");
  // A second program serving on this machine stands in for the main device.
  const std::string main_base = base();
  // The code is made while the server still sits in its slot, because the pairing further down
  // must find it valid there.
  auto code = new_pairing_code();
  ASSERT_TRUE(code);
  ServerSlot held;
  {
    // Moving the slot into `held` keeps the server alive and listening, while net_client_set no
    // longer finds this computer to be a main device. The inner block frees the lock before the
    // next call.
    auto slot = office_state().server.lock();
    held = std::exchange(**slot, ServerSlot{});
  }
  EXPECT_EQ(net_client_set(*state_, main_base, "1234", std::nullopt).error(),
            "اكتب كود الربط (8 أرقام) اللي ظاهر على الجهاز الرئيسي في «الإعدادات» ← «ربط جهاز "
            "جديد»");
  // The code is sent as two groups of four with a dash, which must count as the same 8 digits. The
  // blank name stands for this computer's own.
  auto linked =
      net_client_set(*state_, main_base, code->substr(0, 4) + "-" + code->substr(4), "  ");
  {
    // The slot goes back before the ASSERT below, which would leave the test at once on failure
    // and destroy `held` with the server in it.
    auto slot = office_state().server.lock();
    **slot = std::move(held);
  }
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->server, main_base);
  EXPECT_TRUE(linked->paired);
  EXPECT_FALSE(linked->user);

  // The file holds the protected key only; a restart reads the link back.
  std::ifstream in(link_path());
  auto file = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
  // The first 11 characters are the opening brace, the device member's name and the quote that
  // starts its value, so the id is stored as a string.
  EXPECT_EQ(json::write(file).substr(0, 11), R"({"device":")");
  const std::string device = file.find("device")->as_string();
  const std::string key = (*client_link().lock())->key;
  EXPECT_EQ(platform::unprotect_secret(base64_decode(file.find("key")->as_string()).value()), key);
  **client_link().lock() = ClientLink{};
  load_client_link();
  EXPECT_EQ(net_client_status()->server, main_base);
  EXPECT_TRUE(net_client_status()->paired);
  EXPECT_EQ((*client_link().lock())->key, key);

  // While linked the sign-in screen unlinks without a local account.
  ASSERT_TRUE(logout(*state_));
  auto unlinked = net_client_set(*state_, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(unlinked);
  EXPECT_FALSE(unlinked->server);
  EXPECT_FALSE(fs::exists(link_path()));
  // Unlinked again, with accounts here: an administrator's step once more.
  EXPECT_EQ(net_client_set(*state_, std::nullopt, std::nullopt, std::nullopt).error(),
            kSignInFirst);
}

TEST_F(ClientLinkTest, AKeyThatDoesNotOpenHereLeavesTheLinkWithoutIdentity) {
  std::ofstream(link_path())
      << R"({"device":"0123456789ab","key":"AAAA","name":"المكتب","server":"http://10.0.0.2:8766"})";
  load_client_link();
  auto status = net_client_status();
  EXPECT_EQ(status->server, "http://10.0.0.2:8766");
  EXPECT_EQ(status->name, "المكتب");
  EXPECT_FALSE(status->paired);
  EXPECT_EQ(net_login("admin", "secret-pass").error(), kLinkUnpaired);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load. Clearing the link afterwards makes sure that an unlinked status comes from this file and
  // not from the load above.
  std::ofstream(link_path()) << "not json";
  **client_link().lock() = ClientLink{};
  load_client_link();
  EXPECT_FALSE(net_client_status()->server);
  EXPECT_EQ(net_login("admin", "secret-pass").error(), kNotLinked);
}

TEST_F(ClientLinkTest, ServerSwitchRefusedWhileLinked) {
  (*client_link().lock())->server = "http://10.0.0.2:8766";
  // Switching off is refused just like switching on: a server address in the link is enough, with
  // no device or key set.
  EXPECT_EQ(net_server_enable(*app_, *state_, true).error(), kLinkedCannotServe);
  EXPECT_EQ(net_server_enable(*app_, *state_, false).error(), kLinkedCannotServe);
}

}  // namespace
}  // namespace orvel::net
