/*
 * Runs the phone commands against a real database, a running site server and photo files, using
 * the SiteTest fixture. The tests call the command functions directly, then look at the tables,
 * the server's port and its HTTP answers to see that all sides agree. They cover pairing and
 * revoking, the server switch with a failed start, the role and sign-in gates, and the limits,
 * reverts and photo names of the office's view.
 */
#include "app/cmd/mobile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/cmd/users.h"
#include "app/dispatch/gates.h"
#include "app/mobile/site_testing.h"
#include "app/net/wire/http_client.h"
#include "core/base64.h"
#include "store/site_updates.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::SiteTest;

class MobileCommands : public SiteTest {
 protected:
  // Runs a query that yields one number and returns it, or -1 when the value can't be read. It
  // takes the database lock itself, so a caller must not be holding it.
  std::int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    auto st = sql::query(**db, sql);
    EXPECT_TRUE(st && st->step().value_or(false));
    return st->i64(0).value_or(-1);
  }
};

TEST_F(MobileCommands, PairingChecksEverythingBeforeItStores) {
  // A name of blanks is refused before the server start, so besides the empty tables there must be
  // no port either.
  auto blank = mobile_pair(*app_, *state, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kPhoneNameMissing);
  EXPECT_EQ(count("SELECT count(*) FROM mobile_devices"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key='mobile_server'"), 0);
  EXPECT_FALSE(mobile::site_server_port());

  // The spaces around this name are there to be trimmed: the audit entry below is looked up
  // without them.
  auto paired = mobile_pair(*app_, *state, " موبايل م. سامي ");
  ASSERT_TRUE(paired) << paired.error();
  const std::string port = std::to_string(*mobile::site_server_port());
  const std::string prefix = "http://127.0.0.1:" + port + "/#t=";
  ASSERT_TRUE(paired->url.starts_with(prefix)) << paired->url;
  const std::string token = paired->url.substr(prefix.size());
  // 24 random bytes written as two hex digits each give 48 characters.
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(paired->ips, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(paired->svg.starts_with("<svg "));
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key='mobile_server' AND value='1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='mobile_pair' AND "
                  "entity_id='موبايل م. سامي'"),
            1);
  // The stored row holds no working token.
  EXPECT_EQ(count("SELECT count(*) FROM mobile_devices WHERE token='" + token + "'"), 0);

  // The link's token works on the running server; a second pairing keeps it.
  net::HttpCall call;
  call.method = "GET";
  call.url = "http://127.0.0.1:" + port + "/api/ping";
  call.headers = {{"X-Orvel-Token", token}};
  EXPECT_EQ(net::http_call(call).body, R"({"app":"Orvel","ok":true,"paired":true})");
  // Names need not be unique: the same name pairs again as a second phone with its own token, on
  // the same port.
  auto second = mobile_pair(*app_, *state, " موبايل م. سامي ");
  ASSERT_TRUE(second);
  EXPECT_NE(second->url, paired->url);
  EXPECT_EQ(std::to_string(*mobile::site_server_port()), port);
  auto phones = mobile_devices(*state);
  ASSERT_TRUE(phones);
  ASSERT_EQ(phones->size(), 2u);
  EXPECT_EQ((*phones)[0].user_name, "المدير");

  // The list puts the newest phone first, so index 1 is the phone paired first, whose token the
  // prepared call carries. That is why the last ping must answer "paired":false.
  ASSERT_TRUE(mobile_revoke(*state, (*phones)[1].id));
  // Revoking an id that matches no phone succeeds too and is audited, which makes the count below
  // 2.
  ASSERT_TRUE(mobile_revoke(*state, 999));
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='mobile_revoke'"), 2);
  EXPECT_EQ(net::http_call(call).body, R"({"app":"Orvel","ok":true,"paired":false})");
}

TEST_F(MobileCommands, StatusAndTheSwitch) {
  auto off = mobile_status(*state);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(off->port);
  EXPECT_TRUE(off->urls.empty());
  EXPECT_FALSE(off->error);

  // No setting was stored and no server ran until here, so the enabled flag and the port both come
  // from this one call.
  auto on = mobile_enable(*app_, *state, true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  ASSERT_TRUE(on->port);
  EXPECT_EQ(on->urls,
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(*on->port) + "/"});

  auto stopped = mobile_enable(*app_, *state, false);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->enabled);
  EXPECT_FALSE(stopped->port);
  EXPECT_FALSE(mobile::site_server_port());

  // A failed start stays visible; the setting stays on.
  ::setenv("ORVEL_BIND_ADDR", "203.0.113.9", 1);
  // The address set above lies in a block reserved for documentation, so the bind is expected to
  // fail on an ordinary machine. Restoring the variable afterwards keeps the change from reaching
  // later tests in the process.
  auto failed = mobile_enable(*app_, *state, true);
  ASSERT_FALSE(failed);
  ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
  auto after = mobile_status(*state);
  EXPECT_TRUE(after->enabled);
  EXPECT_FALSE(after->port);
  // The status repeats the same text the failed call returned, so the page can show it later.
  EXPECT_EQ(after->error, failed.error());
  EXPECT_TRUE(failed.error().starts_with("مش قادر أفتح البورت 0 (ممكن برنامج تاني ماسكه): "));
}

TEST_F(MobileCommands, GatesOfTheWritingCommands) {
  ASSERT_TRUE(add_user(*state, "viewer", "مشاهد", "password-1", "viewer"));
  // This login replaces the fixture's user, so the calls below run with the viewer role until the
  // logout.
  ASSERT_TRUE(login(*state, "viewer", "password-1"));
  EXPECT_EQ(mobile_pair(*app_, *state, "x").error(), kRoleRefused);
  EXPECT_EQ(mobile_enable(*app_, *state, true).error(), kRoleRefused);
  EXPECT_EQ(mobile_revoke(*state, 1).error(), kRoleRefused);
  EXPECT_EQ(site_revert(*state, "x").error(), kRoleRefused);
  EXPECT_TRUE(mobile_status(*state));
  EXPECT_TRUE(mobile_devices(*state));
  EXPECT_TRUE(site_updates_list(*state, std::nullopt, std::nullopt));
  ASSERT_TRUE(logout(*state));
  EXPECT_EQ(mobile_status(*state).error(), kSignInFirst);
  // The photo name is well formed and no such file was made, so this error shows that the sign-in
  // check comes first.
  EXPECT_EQ(site_photo(*app_, *state, 1, "a.jpg").error(), kSignInFirst);
}

TEST_F(MobileCommands, UpdateListRevertAndPhotos) {
  {
    auto db = state->db.lock();
    ASSERT_TRUE(pair_device(**db, "موبايل", "00112233445566778899aabbccddeeff", admin_.id));
    // 1005 updates are more than the cap of 1000 rows, so the 5000 case below can tell a capped
    // list from a complete one. All of them go to activity "A", which makes u1004 the newest and
    // the rest older.
    for (int i = 0; i < 1005; ++i) {
      SiteUpdateIn u;
      u.uid = "u" + std::to_string(i);
      u.project_id = project_;
      u.act_id = "A";
      u.at = "2026-01-02 10:00";
      u.pct = i % 2 ? 0.5 : 0.25;
      ASSERT_TRUE(apply_site_update(**db, 1, admin_.id, u, {}).value_or(false));
    }
  }
  for (const auto& [limit, rows] :
       {std::pair<std::optional<std::int64_t>, std::size_t>{std::nullopt, 100},
        {0, 1},
        {-5, 1},
        {5000, 1000},
        {7, 7}}) {
    auto list = site_updates_list(*state, std::nullopt, limit);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), rows);
  }
  // The filter is tried with an id one above the fixture's project, which has no updates.
  EXPECT_EQ(site_updates_list(*state, project_ + 1, std::nullopt)->size(), 0u);

  // An update with newer ones on the same activity can't be taken back, so u3 is refused while
  // u1004, the last one applied, goes through once.
  EXPECT_EQ(site_revert(*state, "u3").error(), kUpdateNewerFirst);
  ASSERT_TRUE(site_revert(*state, "u1004"));
  EXPECT_EQ(site_revert(*state, "u1004").error(), kUpdateReverted);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='site_revert' AND entity='activity' "
                  "AND entity_id='" +
                  std::to_string(project_) + "/A' AND details='u1004'"),
            1);
  // A reverted update stays in the list and is only marked. With a limit of 1 the front row is
  // u1004, which also shows that the newest comes first.
  EXPECT_TRUE(site_updates_list(*state, project_, 1)->front().reverted);

  const fs::path folder = data_dir() / "site_photos" / std::to_string(project_);
  fs::create_directories(folder);
  std::ofstream(folder / "Shot_1-a.png", std::ios::binary) << "\x89PNG";
  auto photo = site_photo(*app_, *state, project_, "Shot_1-a.png");
  ASSERT_TRUE(photo) << photo.error();
  // The data URL says image/jpeg although the name ends in .png; the type doesn't follow the
  // extension.
  EXPECT_EQ(*photo, "data:image/jpeg;base64," + base64_encode("\x89PNG"));
  // Each name breaks the rule in its own way: empty, climbing, a slash, a double dot inside, a
  // space, a backslash, a colon, and letters outside ASCII.
  for (const char* bad :
       {"", "../x.jpg", "a/b.jpg", "a..b.jpg", "a b.jpg", "a\\b", "c:x", "صورة.jpg"})
    EXPECT_EQ(site_photo(*app_, *state, project_, bad).error(), kBadPhotoName) << bad;
  // This name passes the rule, so the error comes from reading the file and not from the name
  // check.
  EXPECT_EQ(site_photo(*app_, *state, 424242, "x.jpg").error(),
            "الصورة مش موجودة: No such file or directory");
}

}  // namespace
}  // namespace orvel
