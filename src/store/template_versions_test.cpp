/*
 * Checks the life of template versions against a seeded database: the first published version,
 * opening and discarding a draft, and storing a template built in memory. Most checks go through
 * the store's own functions, with direct SQL counts where those functions would not show a missing
 * or leftover row. The refusal texts are compared word for word, so rewording a message in the
 * store means changing it here too.
 */
#include "store/template_versions.h"

#include <gtest/gtest.h>

#include "store/projects_testing.h"

namespace orvel {
namespace {

using TemplateVersions = testing_support::SeededDb;

TEST_F(TemplateVersions, FreshDatabaseHasOnePublishedVersion) {
  auto list = list_templates(db);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].version, 1);
  EXPECT_EQ((*list)[0].status, "published");
  EXPECT_EQ((*list)[0].projects, 0);
  EXPECT_EQ(open_draft_id(db).value(), std::nullopt);
}

// Opens a draft, tries a second one, then compares the copy with its source, first by SQL and then
// through load_template.
TEST_F(TemplateVersions, DraftIsAFullCopyAndOnlyOneMayBeOpen) {
  const std::int64_t published = list_templates(db).value()[0].id;
  auto draft = create_draft(db);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(open_draft_id(db).value(), *draft);
  EXPECT_EQ(error_of(create_draft(db)),
            "توجد مسودة مفتوحة بالفعل (رقم " + std::to_string(*draft) + ") — أكملها أو ألغِها");

  // The join pairs rows that agree on id, seq and name. A row that was lost, renumbered or renamed
  // in the copy finds no partner, so the count would fall below the number of published
  // activities.
  const std::string same_acts =
      "SELECT count(*) FROM tpl_activities a JOIN tpl_activities b ON a.act_id=b.act_id AND "
      "a.seq=b.seq AND a.name=b.name WHERE a.template_id=" +
      std::to_string(published) + " AND b.template_id=" + std::to_string(*draft);
  EXPECT_EQ(count(same_acts), count("SELECT count(*) FROM tpl_activities WHERE template_id=" +
                                    std::to_string(published)));
  EXPECT_EQ(
      count("SELECT count(*) FROM tpl_relations WHERE template_id=" + std::to_string(*draft)),
      count("SELECT count(*) FROM tpl_relations WHERE template_id=" + std::to_string(published)));
  // Both versions load in seq order, so relations can be compared index by index.
  auto a = load_template(db, published);
  auto b = load_template(db, *draft);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->relations.size(), b->relations.size());
  for (std::size_t i = 0; i < a->relations.size(); ++i) {
    EXPECT_EQ(a->relations[i].pred, b->relations[i].pred);
    EXPECT_EQ(a->relations[i].kind, b->relations[i].kind);
    EXPECT_EQ(a->relations[i].lag, b->relations[i].lag);
  }
  auto list = list_templates(db).value();
  EXPECT_EQ(list[0].status, "draft");
  EXPECT_EQ(list[0].version, 2);
  EXPECT_EQ(list[0].name, list[1].name);
}

// Version numbers come from the highest stored one, so discarding a draft frees its number.
TEST_F(TemplateVersions, DiscardedDraftNumberIsGivenAgain) {
  // Turns the seeded version into archived 1 and adds archived 2 and published 3, so the next
  // draft must be 4.
  ASSERT_TRUE(
      db.exec("UPDATE templates SET status='archived', version=1;"
              "INSERT INTO templates(name,version,status) VALUES ('b',2,'archived'),"
              "('c',3,'published')"));
  auto draft = create_draft(db);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(list_templates(db).value()[0].version, 4);
  // An id one above the draft's is not the open draft, so the call is refused and the draft is
  // still there for the next line to discard.
  EXPECT_EQ(error_of(discard_draft(db, *draft + 1)), "التعديل على المسودة فقط — أنشئ مسودة أولاً");
  ASSERT_TRUE(discard_draft(db, *draft));
  EXPECT_EQ(
      count("SELECT count(*) FROM tpl_activities WHERE template_id=" + std::to_string(*draft)), 0);
  // With no draft open, even the id that was valid a moment ago is refused.
  EXPECT_EQ(error_of(discard_draft(db, *draft)), "التعديل على المسودة فقط — أنشئ مسودة أولاً");
  auto again = create_draft(db);
  ASSERT_TRUE(again);
  auto list = list_templates(db).value();
  EXPECT_EQ(list[0].version, 4);
  EXPECT_EQ(list[0].status, "draft");
}

// Sends values through insert_template and load_template that would show a shifted column or a
// lost NULL, such as a gap on either side of a roof duration.
TEST_F(TemplateVersions, InsertedTemplateReadsBackUnchanged) {
  Template tpl;
  Activity a;
  a.id = "X1";
  a.name = "نشاط";
  a.dur_default = 3.5;
  a.dur_by_basement = std::array<double, 3>{1, 2, 3};
  a.dur_by_roof = {std::nullopt, 4.0, std::nullopt};
  a.mask = "111000111";
  a.keep_until_phase = 13;
  a.roof_cond = ActRoofCond::RoofOnly;
  a.p6_task_id = 77;
  // The second activity differs in having no basement durations, so both the filled and the NULL
  // form of the three columns are read back.
  Activity b = a;
  b.id = "X2";
  b.dur_by_basement.reset();
  b.cancelled = true;
  tpl.activities = {a, b};
  // The two relations run in opposite directions and cover a negative lag, a disabled link and
  // both conditional roof values.
  tpl.relations = {{"X1", "X2", RelKind::SF, -2, "111111111", RoofCond::NoRoofOnly, true},
                   {"X2", "X1", RelKind::FS, 0, "1", RoofCond::RoofOnly, false}};
  auto id = insert_template(db, "قالب", tpl);
  ASSERT_TRUE(id) << id.error();
  auto back = load_template(db, *id);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->activities.size(), 2u);
  EXPECT_EQ(back->activities[0].dur_by_basement, a.dur_by_basement);
  EXPECT_EQ(back->activities[0].dur_by_roof, a.dur_by_roof);
  EXPECT_EQ(back->activities[0].roof_cond, ActRoofCond::RoofOnly);
  EXPECT_EQ(back->activities[0].p6_task_id, 77);
  EXPECT_FALSE(back->activities[1].dur_by_basement.has_value());
  EXPECT_TRUE(back->activities[1].cancelled);
  ASSERT_EQ(back->relations.size(), 2u);
  EXPECT_EQ(back->relations[0].kind, RelKind::SF);
  EXPECT_EQ(back->relations[0].lag, -2);
  EXPECT_EQ(back->relations[0].roof_cond, RoofCond::NoRoofOnly);
  EXPECT_TRUE(back->relations[0].disabled);
  EXPECT_EQ(back->relations[1].roof_cond, RoofCond::RoofOnly);
  // insert_template supplies only the name, so version 1 and the published status come from the
  // table's defaults.
  EXPECT_EQ(count("SELECT count(*) FROM templates WHERE id=" + std::to_string(*id) +
                  " AND version=1 AND status='published'"),
            1);

  // An id without rows still gets the 18 models, because the catalogue does not depend on the
  // template.
  auto none = load_template(db, 9999);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->activities.empty());
  EXPECT_TRUE(none->relations.empty());
  EXPECT_EQ(none->models.size(), 18u);
}

// The failure comes at the second activity, when the templates row and the first activity have
// already been inserted. An unchanged count therefore shows that the whole transaction was undone.
TEST_F(TemplateVersions, FailedInsertLeavesNoTemplate) {
  Template tpl;
  Activity a;
  a.id = "X1";
  a.name = "a";
  a.mask = "1";
  tpl.activities = {a, a};  // the same id twice breaks the key
  const std::int64_t before = count("SELECT count(*) FROM templates");
  EXPECT_FALSE(insert_template(db, "bad", tpl));
  EXPECT_EQ(count("SELECT count(*) FROM templates"), before);
}

}  // namespace
}  // namespace orvel
