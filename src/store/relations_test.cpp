/*
 * Drives the link edits on a fresh in-test database per case and compares whole rows of
 * `prj_relations` as text. The tests rely on the fixture's template links 2, 3 and 4, which chain
 * A100 → A200 → A300 → A999, and on the first added link getting seq 5. Most tests change a pair,
 * read the rows back through `links`, then change, remove or revert it again, so the calls within
 * a test build on each other. Refusals are matched by their exact text.
 */
#include "store/relations.h"

#include <gtest/gtest.h>

#include "store/edits_testing.h"

namespace orvel {
namespace {

using namespace testing_edits;

// Rows come back joined by ";" and columns by "|", with NULL as nothing between two bars, so a
// link without a roof condition shows "||". The filter is pasted into the SQL as it is, and only
// project 1 is read.
std::string links(sql::Connection& db, const char* pair_filter = "1=1") {
  return rows(db, std::string("SELECT seq,pred,succ,kind,lag,mask,roof_cond,disabled,origin FROM "
                              "prj_relations WHERE project_id=1 AND ") +
                      pair_filter + " ORDER BY seq");
}

TEST(RelationKind, TrimmedUpperCasedOrRefused) {
  struct Case {
    const char* in;
    // Empty means the text must be refused. Only outer white space is forgiven: "\tSf\n" gives SF,
    // but "F S" fails.
    std::optional<RelKind> out;
  } cases[] = {{"FS", RelKind::FS}, {" ss ", RelKind::SS},
               {"ff", RelKind::FF}, {"\tSf\n", RelKind::SF},
               {"XX", {}},          {"", {}},
               {"F S", {}},         {"FSS", {}}};
  for (const Case& c : cases) {
    auto k = check_relation_kind(c.in);
    if (c.out) {
      ASSERT_TRUE(k) << c.in;
      EXPECT_EQ(*k, *c.out) << c.in;
    } else {
      ASSERT_FALSE(k) << c.in;
      EXPECT_EQ(k.error(), "يجب أن يكون نوع العلاقة FS أو SS أو FF أو SF");
    }
  }
}

// The table also fixes which check answers first: Z9 → Z9 is refused as a self-link although Z9 is
// not in the project, and " A100" against "A100 " shows that ids are compared after trimming.
TEST(UpsertRelation, RefusalsWriteNothing) {
  auto db = fixture_db();
  // Cancelling A200 serves two cases: it is refused as an end of a new link, yet A999 → A100 is
  // still a loop because the chain from A100 runs on through it.
  run(db, "UPDATE prj_activities SET cancelled=1 WHERE act_id='A200'");
  struct Case {
    std::int64_t project;
    const char* pred;
    const char* succ;
    const char* kind;
    const char* error;
  } cases[] = {
      {1, "A100", "A300", "XX", "يجب أن يكون نوع العلاقة FS أو SS أو FF أو SF"},
      {1, "A100", "A100", "FS", "لا يمكن أن يكون النشاط سابقاً لنفسه"},
      {1, " A100", "A100 ", "FS", "لا يمكن أن يكون النشاط سابقاً لنفسه"},
      {1, "Z9", "Z9", "FS", "لا يمكن أن يكون النشاط سابقاً لنفسه"},
      {1, "A100", "Z1", "FS", "النشاط «Z1» غير موجود في المشروع"},
      {1, "A200", "A999", "FS", "النشاط «A200» ملغي"},
      {1, "A999", "A100", "FS", "العلاقة A999 → A100 تُنشئ حلقة مغلقة: A100 يأتي أصلاً قبل A999"},
      {2, "A100", "A300", "FS", "النشاط «A100» غير موجود في المشروع"},
  };
  const std::string before = links(db);
  for (const Case& c : cases) {
    auto r = upsert_relation(db, c.project, c.pred, c.succ, c.kind, 0);
    ASSERT_FALSE(r) << c.pred << "->" << c.succ;
    EXPECT_EQ(r.error(), c.error);
  }
  // A refusal must leave neither a changed row nor an audit entry, so both are compared after all
  // the cases have run.
  EXPECT_EQ(links(db), before);
  EXPECT_EQ(cell(db, "SELECT count(*) FROM audit_log"), "0");
}

// The first change disables row 3 and adds row 5; the second finds row 5 as the pair's enabled
// link and rewrites it in place, so no row 6 appears.
TEST(UpsertRelation, TemplateLinkChangedTwiceKeepsOneCopy) {
  auto db = fixture_db();
  auto r = upsert_relation(db, kProject, "A200", "A300", " ff", 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "✔ تم التعديل");
  // The copy carries the template row's mask and roof condition.
  EXPECT_EQ(links(db, "pred='A200'"),
            "3|A200|A300|SS|2|111101111|R|1|template;5|A200|A300|FF|1|111101111|R|0|changed");
  r = upsert_relation(db, kProject, "A200", "A300", "SF", -1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "✔ تم التعديل");
  EXPECT_EQ(links(db, "pred='A200'"),
            "3|A200|A300|SS|2|111101111|R|1|template;5|A200|A300|SF|-1|111101111|R|0|changed");
  // Each change leaves its own audit row with the cleaned kind, " ff" being logged as "FF 1". The
  // user is NULL, as `upsert_relation` takes none.
  EXPECT_EQ(
      rows(db, "SELECT user_id,action,entity,entity_id,details FROM audit_log ORDER BY id"),
      "NULL|set_relation|relation|1/A200>A300|FF 1;NULL|set_relation|relation|1/A200>A300|SF -1");
}

TEST(UpsertRelation, NewLinkIsCustomForAllModels) {
  auto db = fixture_db();
  auto r = upsert_relation(db, kProject, " A000 ", "A300", "ss", 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "✔ تمت الإضافة");
  // The ids are stored trimmed and the kind upper-cased. With no template row to copy from, the
  // mask is all ones and the roof condition stays empty.
  EXPECT_EQ(links(db, "seq=5"), "5|A000|A300|SS|3|111111111||0|custom");
  // A custom link changed again stays one row.
  r = upsert_relation(db, kProject, "A000", "A300", "FS", 0);
  EXPECT_EQ(*r, "✔ تم التعديل");
  EXPECT_EQ(links(db, "seq>=5"), "5|A000|A300|FS|0|111111111||0|custom");
}

TEST(UpsertRelation, PathThroughDisabledLinkIsNoLoopButCancelledActivityIs) {
  auto db = fixture_db();
  // With link 2 off, nothing leads from A100 to A200 any more, so the opposite link A200 → A100
  // closes no loop.
  run(db, "UPDATE prj_relations SET disabled=1 WHERE seq=2");  // A100 -> A200 off
  EXPECT_TRUE(upsert_relation(db, kProject, "A200", "A100", "FS", 0));
  // A second database is needed because the first now holds the reversed link. Here the links of
  // the cancelled A200 stay enabled, so A100 still reaches A300 and A300 → A100 is refused.
  auto db2 = fixture_db();
  run(db2, "UPDATE prj_activities SET cancelled=1 WHERE act_id='A200'");
  auto r = upsert_relation(db2, kProject, "A300", "A100", "FS", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "العلاقة A300 → A100 تُنشئ حلقة مغلقة: A100 يأتي أصلاً قبل A300");
}

TEST(RemoveRelation, DisablesTemplateDeletesOthers) {
  auto db = fixture_db();
  ASSERT_TRUE(remove_relation(db, kProject, "A100 ", " A200"));
  EXPECT_EQ(links(db, "seq=2"), "2|A100|A200|FS|0|111111111||1|template");
  // Only a disabled template row left: nothing to remove.
  auto r = remove_relation(db, kProject, "A100", "A200");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "لا توجد علاقة A100 → A200");
  r = remove_relation(db, kProject, "A100", "A999");
  EXPECT_EQ(r.error(), "لا توجد علاقة A100 → A999");

  // Removing a changed copy leaves the template row disabled.
  ASSERT_TRUE(upsert_relation(db, kProject, "A300", "A999", "FF", 0));
  ASSERT_TRUE(remove_relation(db, kProject, "A300", "A999"));
  EXPECT_EQ(links(db, "pred='A300'"), "4|A300|A999|FS|0|111111111||1|template");
  // The audit row names the ids as they were passed in.
  EXPECT_EQ(cell(db, "SELECT entity_id FROM audit_log WHERE action='delete_relation' ORDER BY id"),
            "1/A100 > A200");
}

TEST(RevertRelation, EachStateOfAPair) {
  auto db = fixture_db();
  struct Case {
    std::int64_t seq;
    const char* error;
  } refusals[] = {{1, "هذه العلاقة مطابقة للقالب أصلاً"}, {77, "هذا التعديل غير موجود"}};
  for (const Case& c : refusals) {
    auto r = revert_relation_change(db, kProject, c.seq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }

  // Changed template link: every copy goes, the template row comes back.
  ASSERT_TRUE(upsert_relation(db, kProject, "A200", "A300", "FF", 1));
  // A second copy, disabled and put in by hand, shows that the revert clears all 'changed' rows of
  // the pair and not just the seq it is given.
  run(db,
      "INSERT INTO prj_relations(project_id,seq,pred,succ,kind,mask,disabled,origin) "
      "VALUES (1,6,'A200','A300','FS','111111111',1,'changed')");
  // The deviation is named by the copy's seq 5, yet the row that returns is template row 3 with
  // its own kind SS and lag 2.
  auto r = revert_relation_change(db, kProject, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "✔ أُعيدت العلاقة A200 → A300 كما في القالب");
  EXPECT_EQ(links(db, "pred='A200'"), "3|A200|A300|SS|2|111101111|R|0|template");

  // Custom link: only that row goes.
  ASSERT_TRUE(upsert_relation(db, kProject, "A000", "A300", "FS", 0));
  // The new custom link has seq 5 again because the revert above removed rows 5 and 6.
  r = revert_relation_change(db, kProject, 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "✔ حُذفت العلاقة A000 → A300");
  EXPECT_EQ(links(db, "seq>=5"), "");
  EXPECT_EQ(
      cell(db, "SELECT entity_id FROM audit_log WHERE action='revert_relation' ORDER BY id DESC"),
      "1/A000>A300");
}

// Removing A100 → A200 is what lets A200 → A100 be added. Enabling row 2 again would give A100 →
// A200 → A100, so the revert is refused and the row stays disabled.
TEST(RevertRelation, RemovedTemplateLinkRefusedWhenItWouldCloseALoop) {
  auto db = fixture_db();
  ASSERT_TRUE(remove_relation(db, kProject, "A100", "A200"));
  ASSERT_TRUE(upsert_relation(db, kProject, "A200", "A100", "FS", 0));
  auto r = revert_relation_change(db, kProject, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "لا يمكن إرجاع العلاقة A100 → A200: ستُنشئ حلقة مغلقة مع علاقات أضفتها بعدها");
  EXPECT_EQ(links(db, "seq=2"), "2|A100|A200|FS|0|111111111||1|template");
}

// The disabled template row does not count as a link, so adding the same pair gives a custom row
// rather than a changed copy. The revert must delete that row too, or the pair would have two
// enabled links, FS 0 and SS 1.
TEST(RevertRelation, NoCustomLinkOfThePairStaysBesideTheRestoredTemplateLink) {
  auto db = fixture_db();
  ASSERT_TRUE(remove_relation(db, kProject, "A100", "A200"));
  auto added = upsert_relation(db, kProject, "A100", "A200", "SS", 1);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "✔ تمت الإضافة");
  auto r = revert_relation_change(db, kProject, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(links(db, "pred='A100' AND succ='A200'"), "2|A100|A200|FS|0|111111111||0|template");
}

}  // namespace
}  // namespace orvel
