/*
 * Checks which command names count as data changes and when such a command moves the sync
 * revision. The fixture's state goes through three stages: not serving, serving with the admin
 * signed in, and signed out. The last step bumps the revision directly, which needs no session.
 */
#include "app/net/revision.h"

#include <gtest/gtest.h>

#include <string>

#include "app/cmd/net.h"
#include "app/net/net_testing.h"

namespace orvel::net {
namespace {

using testing_support::NetTest;

TEST(Revision, WhichNamesChangeData) {
  for (const char* name : {"set_duration", "calendar_view", "scratch_view", "wbs_delete_info",
                           "save_project_file", "template_publish", "qa_save", "undo_redo",
                           "open_project_file", "dxf_template_delete", "create_admin"}) {
    EXPECT_TRUE(is_mutating_command(name)) << name;
  }
  // Case matters: Set_duration fails where set_duration passes. A name such as set_x_get is no
  // change either, although it starts like one.
  for (const char* name :
       {"list_projects", "qa_list", "template_view", "template_diff", "template_impact",
        "template_overview", "set_x_get", "wbs_status", "reset_password", "mobile_enable",
        "auto_backup", "Set_duration", "restore_backup_file"}) {
    EXPECT_FALSE(is_mutating_command(name)) << name;
  }
}

class SyncTouchTest : public NetTest {};

TEST_F(SyncTouchTest, CountsChangesOnlyWhileServingAndSignedIn) {
  // The count is shared by the whole process, so the test measures from its starting value instead
  // of expecting zero.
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
  // Signed out, the touch fails and leaves the count alone.
  EXPECT_EQ(sync_touch(*state_, "set_duration").error(), kSignInFirst);
  EXPECT_EQ(sync_rev_value().find("rev")->to_double(), rev0 + 1);
  bump_sync_revision(0, "📱 تحديث من الموقع");
  rev = sync_rev_value();
  EXPECT_EQ(rev.find("uid")->to_double(), 0.0);
  EXPECT_EQ(rev.find("by")->as_string(), "📱 تحديث من الموقع");
}

}  // namespace
}  // namespace orvel::net
