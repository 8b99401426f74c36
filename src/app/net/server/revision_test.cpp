#include "app/net/server/revision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "app/cmd/net.h"
#include "app/dispatch/commands.h"
#include "app/net/wire/net_testing.h"

namespace orvel::net {
namespace {

using testing_support::NetTest;

TEST(Revision, WhichNamesChangeData) {
  // The command table decides, not the name: screens that only read (the
  // schedule's calendar, the scratch view, the question before a WBS delete),
  // previews and exports change nothing; a relation taken back to the
  // template's, a restore from a file and the phone server turned on or off
  // do.
  for (const char* name : {"set_duration", "template_publish", "qa_save", "undo_redo",
                           "dxf_template_delete", "create_admin", "revert_relation",
                           "restore_backup_file", "consultant_open", "mobile_enable"}) {
    EXPECT_TRUE(writes_data(name)) << name;
  }
  for (const char* name :
       {"calendar_view", "scratch_view", "wbs_delete_info", "save_project_file",
        "save_report_image", "open_project_file", "hasr_open", "list_projects", "qa_list",
        "template_view", "template_diff", "set_x_get", "reset_password", "mobile_status",
        "auto_backup", "Set_duration", "sync_rev", "net_call"}) {
    EXPECT_FALSE(writes_data(name)) << name;
  }
}

class SyncTouchTest : public NetTest {};

TEST_F(SyncTouchTest, CountsChangesOnlyWhileServingAndSignedIn) {
  const double rev0 = sync_rev_value().find("rev")->to_double();
  ASSERT_TRUE(sync_touch(*state_, "set_duration"));  // not serving: nothing moves
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0);
  EXPECT_FALSE(sync_rev_value().find("live")->as_bool());

  start_server();
  ASSERT_TRUE(sync_touch(*state_, "qa_list"));
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0);
  ASSERT_TRUE(sync_touch(*state_, "set_duration"));
  json::Value rev = sync_rev_value();
  EXPECT_EQ(rev.find("rev")->to_double(), rev0 + 1);
  EXPECT_EQ(rev.find("uid")->to_double(), double(admin_.id));
  EXPECT_EQ(rev.find("by")->as_string(), "المدير");
  EXPECT_TRUE(rev.find("live")->as_bool());

  ASSERT_TRUE(logout(*state_));
  EXPECT_EQ(sync_touch(*state_, "set_duration").error(), kSignInFirst);
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0 + 1);
  bump_sync_revision(0, "📱 تحديث من الموقع");
  rev = sync_rev_value();
  EXPECT_EQ(rev.find("uid")->to_double(), 0.0);
  EXPECT_EQ(rev.find("by")->as_string(), "📱 تحديث من الموقع");
}

// A reader never sees a new revision with the name of the change before it:
// the page's notice names whoever moved the number it read.
TEST(Revision, TheNumberAndItsChangerAreReadTogether) {
  const auto name_of = [](std::uint64_t rev) { return rev % 2 ? "odd" : "even"; };
  const auto base = static_cast<std::uint64_t>(sync_rev_value().find("rev")->to_double());
  constexpr std::uint64_t kBumps = 20000;
  std::thread writer([&] {
    for (std::uint64_t i = 1; i <= kBumps; ++i) bump_sync_revision(1, name_of(base + i));
  });
  std::uint64_t seen = base;
  std::string torn;
  while (seen < base + kBumps && torn.empty()) {
    json::Value rev = sync_rev_value();
    seen = static_cast<std::uint64_t>(rev.find("rev")->to_double());
    if (seen != base && rev.find("by")->as_string() != name_of(seen))
      torn = "revision " + std::to_string(seen) + " named " + rev.find("by")->as_string();
  }
  writer.join();
  EXPECT_EQ(torn, "");
}

}  // namespace
}  // namespace orvel::net
