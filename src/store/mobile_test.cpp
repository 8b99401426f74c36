/*
 * Exercises pairing, token lookup and write permission on a fixture database, then the phone's
 * project list, first with a stub loader and then with the default one. Stored columns are read
 * back with cell, so the tests check what the table holds as well as what the calls return. Steps
 * inside a test build on the rows made before them, so their order and the row ids matter.
 */
#include "store/mobile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/edits_testing.h"

namespace orvel {
namespace {

using namespace testing_edits;

// 48 characters, well over kTokenMin; its first 16 serve below as the fragment that must not
// appear in the table.
constexpr const char* kToken = "00112233445566778899aabbccddeeff0011223344556677";

TEST(Phones, PairListRevokeAndRecognise) {
  auto db = fixture_db();
  // The refused name leaves no row behind, so the first phone really paired gets id 1, which the
  // queries below rely on.
  EXPECT_EQ(pair_device(db, "   ", kToken, std::nullopt).error(), kPhoneNameMissing);
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO users(id,username,display_name,pass_hash,role) VALUES "
                           "(3,'eng','م. سامي','x','engineer')"));
  auto first = pair_device(db, "  موبايل الموقع ", kToken, 3);
  ASSERT_TRUE(first) << first.error();
  auto second = pair_device(db, "تاني", "fedcba9876543210fedcba98", std::nullopt);
  ASSERT_TRUE(second);
  // The same token twice fails on the table's uniqueness.
  EXPECT_FALSE(pair_device(db, "تالت", kToken, 3));

  // Only the token's digest is stored.
  EXPECT_EQ(cell(db, "SELECT count(*) FROM mobile_devices WHERE token LIKE '%" +
                         std::string(kToken).substr(0, 16) + "%'"),
            "0");
  EXPECT_EQ(cell(db, "SELECT token FROM mobile_devices WHERE id=1"), token_digest(kToken));
  EXPECT_EQ(token_digest(kToken).size(), 64u);

  auto found = device_for_token(db, kToken);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->device_id, *first);
  EXPECT_EQ((*found)->user_id, 3);
  EXPECT_NE(cell(db, "SELECT last_seen FROM mobile_devices WHERE id=1"), "NULL");
  // A phone paired without a user is still recognised, but carries no user id.
  EXPECT_FALSE(device_for_token(db, "fedcba9876543210fedcba98").value()->user_id);

  // A short token is never found, even when a row holds exactly its digest.
  ASSERT_TRUE(sql::execute(db, "INSERT INTO mobile_devices(name,token) VALUES ('short',?)",
                           token_digest("0123456789abcde")));
  // The token has 15 characters, one under kTokenMin, so the lookup ends before it could match the
  // row just inserted.
  EXPECT_FALSE(device_for_token(db, "0123456789abcde").value());
  EXPECT_FALSE(device_for_token(db, "unknown-token-of-some-length").value());

  ASSERT_TRUE(revoke_device(db, *first));
  ASSERT_TRUE(revoke_device(db, 999));
  // Cleared first, so that a last-seen time written by the refused lookup would show in the check
  // below.
  ASSERT_TRUE(sql::execute(db, "UPDATE mobile_devices SET last_seen=NULL WHERE id=1"));
  EXPECT_FALSE(device_for_token(db, kToken).value());
  EXPECT_EQ(cell(db, "SELECT last_seen FROM mobile_devices WHERE id=1"), "NULL");

  auto list = list_devices(db);
  ASSERT_TRUE(list) << list.error();
  // The blank name and the repeated token added no rows, which leaves the two pairings and the
  // direct insert.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "short");
  EXPECT_EQ((*list)[1].name, "تاني");
  EXPECT_FALSE((*list)[1].user_name);
  EXPECT_EQ((*list)[2].name, "موبايل الموقع");
  EXPECT_EQ((*list)[2].user_name, "م. سامي");
  EXPECT_TRUE((*list)[2].revoked);
}

TEST(Phones, APhoneMayWriteWhileItAndItsWriterLast) {
  auto db = fixture_db();
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO users(id,username,display_name,pass_hash,role) VALUES "
                           "(3,'eng','م. سامي','x','engineer')"));
  auto id = pair_device(db, "موبايل", kToken, 3);
  ASSERT_TRUE(id);
  auto orphan = pair_device(db, "من غير مستخدم", "fedcba9876543210fedcba98", std::nullopt);
  ASSERT_TRUE(orphan);
  // This value stays the same through the whole test, so each changed answer must come from the
  // rows as they are at the time of the call.
  const PhoneOfToken phone{*id, 3};
  EXPECT_TRUE(phone_may_write(db, phone).value());
  EXPECT_FALSE(phone_may_write(db, PhoneOfToken{*orphan, std::nullopt}).value());
  struct Change {
    const char* sql;
    const char* undo;
  } changes[] = {
      {"UPDATE users SET role='viewer' WHERE id=3", "UPDATE users SET role='engineer' WHERE id=3"},
      {"UPDATE users SET active=0 WHERE id=3", "UPDATE users SET active=1 WHERE id=3"},
      {"UPDATE mobile_devices SET revoked=1 WHERE id=1", "UPDATE mobile_devices SET revoked=0"},
  };
  // Each change breaks one condition by itself, and its undo must bring the permission back before
  // the next one is tried.
  for (const Change& c : changes) {
    ASSERT_TRUE(sql::execute(db, c.sql));
    EXPECT_FALSE(phone_may_write(db, phone).value()) << c.sql;
    ASSERT_TRUE(sql::execute(db, c.undo));
    EXPECT_TRUE(phone_may_write(db, phone).value()) << c.undo;
  }
}

// Builds four lines with the same dates and id but different statuses. The third is also late and
// the fourth also started, so a test can tell by index which field was carried over.
ProjectTracking fake_view(std::int64_t data_date) {
  ProjectTracking view;
  view.data_date = data_date;
  TrackingLine line;
  line.id = "A100";
  line.name = "حفر";
  line.department = "مدني";
  line.planned_start = 46000;
  line.planned_finish = 46004;
  line.actual = 0.5;
  line.critical = true;
  for (const char* status : {"✔ خلص", "⚠ مش متسجل (اتحسب خلص)", "● متأخر عن الخطة", "○ لسه"}) {
    line.status = status;
    view.lines.push_back(line);
  }
  view.lines[2].late = true;
  view.lines[3].actual_start = 46001;
  return view;
}

// Project 2 fails, project 1 returns the day it was asked for, and other ids return 45000. That
// shows both that the day reaches the loader and which project a view came from.
Result<ProjectTracking> fake_loader(sql::Connection&, std::int64_t id, Day today) {
  if (id == 2) return fail("broken");
  return fake_view(id == 1 ? today : 45000);
}

TEST(Phones, ProjectsFromTheirTrackingViews) {
  auto db = fixture_db();
  // Next to the fixture's project 1 this adds a scenario (4) and a deleted project (5), which must
  // not appear, so the heads are 1, 2 and 3.
  ASSERT_TRUE(db.exec(
      "INSERT INTO projects(id,code,name,model_idx,start_date,calendar_id,template_id,"
      "template_version) VALUES (2,'P-2','broken',1,46000,1,1,1),(3,'P-3','third',1,46000,1,1,1),"
      "(4,'P-4','scenario',1,46000,1,1,1),(5,'P-5','deleted',1,46000,1,1,1);"
      "UPDATE projects SET scenario_of=1 WHERE id=4; UPDATE projects SET deleted_at='x' WHERE "
      "id=5;"));
  auto heads = phone_project_heads(db);
  ASSERT_TRUE(heads) << heads.error();
  ASSERT_EQ(heads->size(), 3u);

  auto projects = mobile_projects(db, 46100, &fake_loader);
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 2u);  // the broken one is left out
  const MobileProject& p = (*projects)[0];
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.code, "P-1");
  EXPECT_EQ(p.data_date, 46100);
  EXPECT_EQ((*projects)[1].data_date, 45000);
  ASSERT_EQ(p.acts.size(), 4u);
  EXPECT_EQ(p.acts[0].dept, "مدني");
  EXPECT_EQ(p.acts[0].pf, 46004);
  // The lines opening with ✔ and ⚠ are done; the third opens with ● and is not.
  EXPECT_TRUE(p.acts[0].done);
  EXPECT_TRUE(p.acts[1].done);
  EXPECT_FALSE(p.acts[2].done);
  EXPECT_TRUE(p.acts[2].late);
  EXPECT_EQ(p.acts[3].a_start, 46001);
  EXPECT_FALSE(p.acts[3].a_finish);
}

TEST(Phones, ProjectsFromTheTrackingStore) {
  auto db = fixture_db();
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO prj_progress(project_id,act_id,actual_start,pct) "
                           "VALUES (1,'A100',46001,0.4)"));
  // No loader is passed, so the default one builds the view from the stored progress.
  auto projects = mobile_projects(db, 46100);
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 1u);
  const MobileProject& p = projects->front();
  EXPECT_EQ(p.data_date, 46100);
  ASSERT_FALSE(p.acts.empty());
  // Found by id, because the position in the list depends on the planned starts.
  auto dig = std::ranges::find(p.acts, std::string("A100"), &MobileActivity::id);
  ASSERT_NE(dig, p.acts.end());
  EXPECT_EQ(dig->name, "Dig");
  EXPECT_EQ(dig->dept, "Civil");
  EXPECT_EQ(dig->a_start, 46001);
  EXPECT_DOUBLE_EQ(dig->actual, 0.4);
  // Lines come in the tracking view's order: by planned start.
  for (std::size_t i = 1; i < p.acts.size(); ++i) EXPECT_LE(p.acts[i - 1].ps, p.acts[i].ps);
}

}  // namespace
}  // namespace orvel
