#include "app/mobile/site_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/cmd/baselines.h"
#include "app/cmd/scratch.h"
#include "app/cmd/wbs.h"
#include "app/mobile/site_testing.h"
#include "core/json/codec.h"
#include "store/tracking.h"

namespace orvel::mobile {
namespace {

using SiteData = testing_support::SiteTest;

std::string gunzip(std::string_view packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char chunk[4096];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return out;
}

// TEXT packed in one go as the reply packs it: one gzip member at the
// fastest level.
std::string gzip_whole(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The reply is the store's project list as one document with sorted keys,
// plain or as a gzip member, whichever the phone takes.
TEST_F(SiteData, TheStoresListPlainOrPacked) {
  NewProjectInput in;
  in.code = "V-2";
  in.name = "فيلا \"ب\"";
  in.model_idx = 3;
  in.start = 20010;
  ASSERT_TRUE(create_project(*state, in));

  std::string expected;
  {
    auto db = state->db.lock();
    auto projects = mobile_projects(**db, 20040);
    ASSERT_TRUE(projects) << projects.error();
    ASSERT_EQ(projects->size(), 2u);
    ASSERT_FALSE((*projects)[1].acts.empty());
    expected = R"({"projects":)" + json::to_text(*projects, {.sorted = true}) + "}";
  }
  auto plain = site_data_body(*state, 20040, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, expected);
  auto packed = site_data_body(*state, 20040, true);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_LT(packed->size(), plain->size() / 4);
  EXPECT_EQ(gunzip(*packed), expected);
}

TEST_F(SiteData, NoProjects) {
  {
    auto db = state->db.lock();
    ASSERT_TRUE(sql::execute(**db, "UPDATE projects SET deleted_at='2026-01-01'"));
  }
  EXPECT_EQ(site_data_body(*state, 20040, false).value_or(""), R"({"projects":[]})");
  EXPECT_EQ(gunzip(site_data_body(*state, 20040, true).value_or("")), R"({"projects":[]})");
}

// Phones see the basement word of the project's model (a full basement
// here) where the stored names hold the marker.
TEST_F(SiteData, BasementWordInPlaceOfTheMarker) {
  {
    auto db = state->db.lock();
    ASSERT_TRUE(sql::execute(**db,
                             "UPDATE prj_activities SET name=name || ' {BF}', floor='{BF}' "
                             "WHERE project_id=?",
                             project_));
  }
  auto plain = site_data_body(*state, 20040, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->find("{BF}"), std::string::npos);
  EXPECT_NE(plain->find(" السرداب\""), std::string::npos);
}

// An office on a database file, as the program has it: the list is built on
// the readers beside the writer, a few projects at once.
class SiteDataOffice : public testing_support::CommandsTest {
 protected:
  void SetUp() override {
    start(seeded_state(&file_));
    ASSERT_TRUE(state_->readers.enabled());
  }

  // Every phone project built one at a time on the writer through the kept
  // models, as the list once was, in the reply's form.
  std::string one_at_a_time(Day day) {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    auto projects = mobile_projects(**db, day, &load_tracking);
    EXPECT_TRUE(projects) << projects.error();
    return R"({"projects":)" +
           json::to_text(projects.value_or(std::vector<MobileProject>{}), {.sorted = true}) + "}";
  }

  testing_support::TestDatabaseFile file_;
};

// More projects than are built ahead of the writer, of several villa models
// and two calendars, with progress, a data date, a trimmed scope, a scenario,
// a removed project and one made from scratch: the reply is the same, plain
// and packed, as the one-at-a-time build.
TEST_F(SiteDataOffice, SameReplyAsOneProjectAtATime) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 22; ++i) {
    NewProjectInput in;
    in.code = "V-" + std::to_string(i);
    in.name = "فيلا " + std::to_string(i);
    in.model_idx = 1 + static_cast<std::uint64_t>(i * 5) % 18;
    in.start = 20000 + i * 3;
    if (i % 7 == 3) in.end_phase = 1;
    auto calc = create_project(*state_, in);
    ASSERT_TRUE(calc) << calc.error();
    ids.push_back(calc->project_id);
  }
  exec(
      "INSERT INTO calendars(name, weekend) VALUES ('تقويم ثان', '0000011');"
      "UPDATE projects SET calendar_id=(SELECT max(id) FROM calendars) WHERE id % 4 = 1;"
      "UPDATE projects SET data_date=20030 WHERE id % 5 = 2;"
      "INSERT INTO prj_progress(project_id, act_id, actual_start, actual_finish, pct) "
      "SELECT project_id, act_id, 20001, CASE WHEN seq % 2 = 0 THEN 20009 END, "
      "CASE WHEN seq % 2 = 0 THEN 1.0 ELSE 0.5 END FROM prj_activities "
      "WHERE project_id % 3 = 0 AND seq <= 3;");
  ASSERT_TRUE(create_scenario(*state_, ids[4], "سيناريو"));
  // Phones show neither delays nor baseline dates; the views they come from
  // have them.
  ASSERT_TRUE(save_baseline(*state_, ids[2], "الأساس"));
  exec("UPDATE prj_progress SET delay_cause='مطر', delay_note='يومان' WHERE project_id=" +
       std::to_string(ids[2]));
  exec("UPDATE projects SET deleted_at='2026-01-01' WHERE id=" + std::to_string(ids[6]));
  {
    NewScratchInput in;
    in.code = "S-1";
    in.name = "من الصفر";
    in.start = 20005;
    auto scratch = create_scratch_project(*state_, in);
    ASSERT_TRUE(scratch) << scratch.error();
    auto node = wbs_add(*state_, scratch->project_id, std::nullopt, "الأعمال", std::nullopt);
    ASSERT_TRUE(node) << node.error();
    for (const char* id : {"A", "B"}) {
      ScratchActivityInput act;
      act.act_id = id;
      act.name = std::string("نشاط ") + id;
      act.wbs_node = *node;
      act.dur = 4;
      act.act_type = "task";
      ASSERT_TRUE(scratch_add_activity(*state_, scratch->project_id, act));
    }
  }

  const std::string expected = one_at_a_time(20040);
  // 21 live projects of the template and the scratch one.
  auto listed = json::parse(expected);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->find("projects")->as_array().size(), 22u);
  EXPECT_NE(expected.find(R"("code":"S-1")"), std::string::npos);
  EXPECT_NE(expected.find(R"("done":true)"), std::string::npos);
  EXPECT_EQ(expected.find("سيناريو"), std::string::npos);

  for (int round = 0; round < 2; ++round) {
    auto plain = site_data_body(*state_, 20040, false);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, expected);
    auto packed = site_data_body(*state_, 20040, true);
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(gunzip(*packed), expected);
    // However the text came in pieces, the packed bytes are the same.
    EXPECT_EQ(*packed, gzip_whole(expected));
  }

  // The readers kept the calendars and villa models they read: a change
  // committed since is in the next reply.
  exec(
      "UPDATE calendars SET weekend='0000110' WHERE id=(SELECT max(id) FROM calendars);"
      "UPDATE models SET basement=2 WHERE idx=6;");
  const std::string changed = one_at_a_time(20040);
  EXPECT_NE(changed, expected);
  auto plain = site_data_body(*state_, 20040, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, changed);
}

Result<ProjectTracking> failing_every_third(sql::Connection& db, std::int64_t id, Day today) {
  if (id % 3 == 0) return fail("broken");
  return phone_tracking(db, id, today);
}

// A project whose view cannot be built is left out; the others keep their
// order.
TEST_F(SiteDataOffice, ProjectsThatFailAreLeftOut) {
  for (int i = 0; i < 20; ++i) new_project("V-" + std::to_string(i));
  auto plain = site_data_body(*state_, 20040, false, &failing_every_third);
  ASSERT_TRUE(plain) << plain.error();
  auto doc = json::parse(*plain);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::int64_t> ids;
  for (const json::Value& p : doc->find("projects")->as_array())
    ids.push_back(static_cast<std::int64_t>(p.find("id")->to_double()));
  std::vector<std::int64_t> expected;
  for (std::int64_t id = 1; id <= 20; ++id)
    if (id % 3 != 0) expected.push_back(id);
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace orvel::mobile
