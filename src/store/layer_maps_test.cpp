/*
 * Runs the layer-map functions against an in-memory database, checking both what they return and
 * the rows they leave in the template and audit tables. Each test opens its own database, so
 * neither depends on the other.
 */
#include "store/layer_maps.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.h"
#include "store/db_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

TEST(LayerMaps, SaveListReplaceAndDelete) {
  sql::Connection db = testing::memory_database();
  auto empty = list_dxf_templates(db);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The spaces around the name and the unsorted, indented members show the clean-up: the name is
  // stored trimmed, and the keys are sorted at both levels.
  ASSERT_TRUE(save_dxf_template(db, " مكتب أ ", "{\n  \"z\": 1,\n  \"a\": {\"y\": 2, \"b\": 3}\n}",
                                std::nullopt));
  auto stored = sql::query_row(db, "SELECT name, map FROM dxf_templates");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->text(0), "مكتب أ");
  EXPECT_EQ(*stored->text(1), R"({"a":{"b":3,"y":2},"z":1})");

  // An older map under another name, then the first one saved again.
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO dxf_templates(name,map,updated_at) VALUES "
                           "('قديم','{}','2020-01-01 00:00:00')"));
  // Replaces the first map, so there are two rows and not three. Its fresh time puts it ahead of
  // the 2020 row.
  ASSERT_TRUE(save_dxf_template(db, "مكتب أ", "{}", std::nullopt));
  auto list = list_dxf_templates(db);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "مكتب أ");
  EXPECT_EQ(json::write((*list)[0].map), "{}");
  EXPECT_EQ((*list)[1].name, "قديم");

  // A stored text that is no longer JSON lists as null.
  ASSERT_TRUE(sql::execute(db, "UPDATE dxf_templates SET map='{oops' WHERE name='قديم'"));
  list = list_dxf_templates(db);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[1].map.is_null());

  // Deleting goes by the exact name; an absent name is no error.
  ASSERT_TRUE(delete_dxf_template(db, " مكتب أ", std::nullopt));
  // The call before this one has a leading space and removes nothing, because deleting does not
  // trim; this one removes the row and leaves only قديم.
  ASSERT_TRUE(delete_dxf_template(db, "مكتب أ", std::nullopt));
  list = list_dxf_templates(db);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  auto audits = sql::query_i64(db,
                               "SELECT count(*) FROM audit_log WHERE entity='template' AND "
                               "action IN ('dxf_template','dxf_template_delete')");
  ASSERT_TRUE(audits);
  // Two saves and two deletes, counting the delete that matched no row.
  EXPECT_EQ(*audits, 4);
}

TEST(LayerMaps, RefusalsAndTheNameLimit) {
  sql::Connection db = testing::memory_database();
  const struct {
    std::string name, map, error;
  } cases[] = {
      {"  ", "{oops", "اكتب اسم القالب (اسم المكتب مثلاً)"},
      {"م", "[1]", "القالب شكله غلط"},
      {"م", "3", "القالب شكله غلط"},
      {"م", "{oops", "القالب مش JSON: "},
      {"م", "\xEF\xBB\xBF{}", "القالب مش JSON: "},
  };
  // The first case has a blank name and broken JSON, and expects the name error because the name
  // is checked first. Only the start of each message is compared, since the parser's detail
  // follows it.
  for (const auto& c : cases) {
    auto r = save_dxf_template(db, c.name, c.map, std::nullopt);
    ASSERT_FALSE(r) << c.map;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  ASSERT_TRUE(save_dxf_template(db, std::string(100, 'n'), "{}", std::nullopt));
  auto name = sql::query_row(db, "SELECT name FROM dxf_templates");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name->text(0), std::string(80, 'n'));
  auto audit = sql::query_row(db, "SELECT entity_id FROM audit_log WHERE action='dxf_template'");
  ASSERT_TRUE(audit);
  // The audit row must hold the shortened name, not the 100 characters passed in.
  EXPECT_EQ(*audit->text(0), std::string(80, 'n'));
}

}  // namespace
}  // namespace orvel
