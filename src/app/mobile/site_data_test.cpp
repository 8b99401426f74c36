#include "app/mobile/site_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "app/mobile/site_testing.h"
#include "core/json/codec.h"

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

}  // namespace
}  // namespace orvel::mobile
