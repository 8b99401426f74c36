/*
 * Tests editing, comparing, viewing, measuring and publishing a draft on a seeded database. The
 * fixture opens a new draft before each test and keeps its id beside the published one, so a test
 * can edit the draft and check that the published version stays put. Where the edit functions
 * refuse or cannot express a state, such as a fractional duration, an empty slot or a loop of
 * links, the tests write it with direct SQL.
 */
#include "store/template_drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/projects_testing.h"
#include "store/template_versions.h"

namespace orvel {
namespace {

using testing_support::SeededDb;

// Each test starts with an open draft that still equals the published version, which is why the
// first diff_lines call in the differences test finds nothing.
class Drafts : public SeededDb {
 protected:
  void SetUp() override {
    // Must run first, since create_draft below needs the seeded database.
    SeededDb::SetUp();
    auto d = create_draft(db);
    ASSERT_TRUE(d) << d.error();
    draft = *d;
    auto p = default_template_and_calendar(db);
    ASSERT_TRUE(p);
    published = p->template_id;
  }

  // The department is padded to exercise trimming and the executor is empty to exercise storing
  // empty text. Basement and roof durations stay unset.
  static ActivityEdit edit(double dur) {
    ActivityEdit e;
    e.name = "نشاط";
    e.department = " قسم ";
    e.executor = "";
    e.dur_default = dur;
    return e;
  }

  // Flattens each change to what|id|field|old|new so whole lists compare in one expectation. A
  // failed diff is reported and gives an empty list instead of reading a missing value.
  std::vector<std::string> diff_lines() {
    auto diff = draft_diff(db, draft);
    EXPECT_TRUE(diff) << diff.error();
    std::vector<std::string> out;
    for (const DraftChange& c : diff.value_or(std::vector<DraftChange>{}))
      out.push_back(c.what + "|" + c.id + "|" + c.field + "|" + c.old_value + "|" + c.new_value);
    return out;
  }

  std::int64_t draft = 0;
  std::int64_t published = 0;
};

TEST_F(Drafts, OnlyTheOpenDraftChanges) {
  const std::string draft_only = "التعديل على المسودة فقط — أنشئ مسودة أولاً";
  // Compared again after the three refusals, to show that none of them wrote anything.
  const std::string before = testing::database_dump(db);
  EXPECT_EQ(error_of(update_draft_activity(db, published, "A", edit(1))), draft_only);
  EXPECT_EQ(error_of(update_draft_relation(db, published, 0, "FS", 0, false)), draft_only);
  EXPECT_EQ(error_of(publish_draft(db, published, 46000)), draft_only);
  EXPECT_EQ(testing::database_dump(db), before);
  // With the draft discarded none is open, so even the id that was editable before is refused.
  ASSERT_TRUE(discard_draft(db, draft));
  EXPECT_EQ(error_of(update_draft_activity(db, draft, "A", edit(1))), draft_only);
}

TEST_F(Drafts, ActivityEditsAreChecked) {
  // An empty error means the edit must succeed. 0 and 3650 are the accepted ends, -1 and 3651 lie
  // just outside. The 4000 in the last basement place and the 2.5 in the middle roof place show
  // that the lists are checked beyond their first element.
  const struct {
    double dur;
    std::optional<std::array<double, 3>> basement;
    std::array<std::optional<double>, 3> roof;
    std::string error;
  } cases[] = {
      {0, std::nullopt, {}, ""},
      {3650, std::nullopt, {}, ""},
      {3651, std::nullopt, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650"},
      {-1, std::nullopt, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650"},
      {2.5, std::nullopt, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650"},
      {1, std::array<double, 3>{1, 2, 4000}, {}, "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650"},
      {1,
       std::nullopt,
       {std::nullopt, 2.5, std::nullopt},
       "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650"},
      {1, std::array<double, 3>{1, 2, 3}, {std::nullopt, 4, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    ActivityEdit e = edit(c.dur);
    e.dur_basement = c.basement;
    e.dur_roof = c.roof;
    EXPECT_EQ(error_of(update_draft_activity(db, draft, "A", e)), c.error) << c.dur;
  }
  // The row holds the values of the last case, an accepted one: basement 1, 2, 3 and roof absent,
  // 4, absent.
  auto row = sql::query_row(db,
                            "SELECT department, executor, dur_none, dur_full, dur_stair, "
                            "dur_quarter FROM tpl_activities WHERE template_id=? AND act_id='A'",
                            draft);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->text(0), "قسم");
  EXPECT_EQ(*row->text(1), "");  // empty text, not NULL
  EXPECT_EQ(*row->f64(2), 1);
  EXPECT_EQ(*row->f64(3), 3);
  EXPECT_EQ(*row->opt_f64(4), std::nullopt);
  EXPECT_EQ(*row->f64(5), 4);

  // Two spaces trim to nothing, so the name counts as missing.
  ActivityEdit blank = edit(1);
  blank.name = "  ";
  EXPECT_EQ(error_of(update_draft_activity(db, draft, "A", blank)), "اسم النشاط مطلوب");
  EXPECT_EQ(error_of(update_draft_activity(db, draft, "NOPE", edit(1))),
            "النشاط NOPE غير موجود في القالب");
  // No edit function can turn an activity into a slot, so it is done directly. B still exists, yet
  // the edit must answer as if it did not.
  ASSERT_TRUE(sql::execute(
      db, "UPDATE tpl_activities SET slot=1 WHERE template_id=? AND act_id='B'", draft));
  EXPECT_EQ(error_of(update_draft_activity(db, draft, "B", edit(1))),
            "النشاط B غير موجود في القالب");
}

TEST_F(Drafts, RelationEditsAreChecked) {
  // -365 and 365 are accepted and one step beyond each is refused. In the last case kind and lag
  // are valid, so its error can only come from the UPDATE matching no link 99.
  const struct {
    std::string kind;
    std::int64_t lag, seq;
    std::string error;
  } cases[] = {
      {"fs", 0, 0, "نوع علاقة غير صحيح: fs"},
      {"XY", 0, 0, "نوع علاقة غير صحيح: XY"},
      {"SS", -366, 0, "الـ Lag من -365 إلى 365"},
      {"SS", 366, 0, "الـ Lag من -365 إلى 365"},
      {"SS", -365, 0, ""},
      {"FF", 365, 0, ""},
      {"FS", 0, 99, "العلاقة غير موجودة"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(update_draft_relation(db, draft, c.seq, c.kind, c.lag, false)), c.error)
        << c.kind << c.lag;
}

TEST_F(Drafts, TheDifferencesListEveryChangedValue) {
  EXPECT_TRUE(diff_lines().empty());
  // Duration 5, this name and an empty department are what the seed already holds for C, so the
  // first edit rewrites the row without a difference.
  ActivityEdit c = edit(5);
  c.name = "نشاط C";
  c.department = "";
  ASSERT_TRUE(update_draft_activity(db, draft, "C", c));
  EXPECT_EQ(diff_lines(), (std::vector<std::string>{}));  // same values: nothing

  c.dur_default = 12;
  c.dur_basement = std::array<double, 3>{1, 2, 3};
  ASSERT_TRUE(update_draft_activity(db, draft, "C", c));
  // A fraction, as an older version may hold one.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE tpl_activities SET dur_half=2.5 WHERE template_id=? AND "
                           "act_id='C'",
                           draft));
  // The link C -> X (FS, lag 1) disabled.
  ASSERT_TRUE(update_draft_relation(db, draft, 4, "FS", 1, true));
  // Activity lines come before link lines. The 2 written through the edit was replaced by 2.5,
  // which must appear unrounded, and the absent basement values show as dashes.
  EXPECT_EQ(diff_lines(), (std::vector<std::string>{
                              "activity|C|المدة|5|12",
                              "activity|C|المدة دون سرداب|—|1",
                              "activity|C|المدة بقبو|—|2.5",
                              "activity|C|المدة بسرداب|—|3",
                              "relation|C → X|العلاقة|FS +1|FS +1 (معطّلة)",
                          }));
  // Comparing the published version with itself.
  auto same = draft_diff(db, published);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
}

TEST_F(Drafts, TheViewLeavesOutSlotsAndNamesPhases) {
  // X becomes a slot, so five activities remain in the view.
  ASSERT_TRUE(sql::execute(
      db, "UPDATE tpl_activities SET slot=1 WHERE template_id=? AND act_id='X'", draft));
  // A disabled link must still be listed, and the view is expected to hold all six links although
  // X is now hidden.
  ASSERT_TRUE(update_draft_relation(db, draft, 5, "FS", 2, true));
  auto view = template_detail(db, draft);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->info.id, draft);
  EXPECT_EQ(view->info.status, "draft");
  ASSERT_EQ(view->activities.size(), 5u);
  EXPECT_EQ(view->activities[1].act_id, "A");
  EXPECT_EQ(view->activities[1].phase, "W1");  // no export template: the code itself
  ASSERT_EQ(view->relations.size(), 6u);
  EXPECT_TRUE(view->relations[5].disabled);
  EXPECT_EQ(error_of(template_detail(db, 4242)), "القالب غير موجود");
}

// Checks the measured effect of one longer link, then that publishing swaps the statuses without
// moving an existing project.
TEST_F(Drafts, ImpactAndPublishing) {
  // Everything after the start milestone three days later in the draft.
  ASSERT_TRUE(update_draft_relation(db, draft, 0, "FS", 3, false));
  // Leaves the models with idx 1 and 2 enabled, hence two impact lines.
  ASSERT_TRUE(sql::execute(db, "UPDATE models SET enabled=0 WHERE idx>2"));
  auto impact = draft_impact(db, draft, 46030);
  ASSERT_TRUE(impact) << impact.error();
  ASSERT_EQ(impact->size(), 2u);
  EXPECT_EQ((*impact)[0].model_idx, 1u);
  EXPECT_EQ((*impact)[0].draft_days, (*impact)[0].current_days + 3);

  // Created while the old version is still published. After publishing it must keep that template
  // id, and the archived version must count it as its one project.
  const std::int64_t made = add_project("V-1");
  auto version = publish_draft(db, draft, 46030);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, 2);
  auto versions = list_templates(db);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].status, "published");
  EXPECT_EQ((*versions)[1].status, "archived");
  EXPECT_EQ((*versions)[1].projects, 1);
  EXPECT_EQ(count("SELECT template_id FROM projects WHERE id=" + std::to_string(made)), published);
  auto open = open_draft_id(db);
  // The first check is that the query worked, the second that it found no open draft.
  ASSERT_TRUE(open);
  EXPECT_FALSE(*open);
}

TEST_F(Drafts, ADraftThatCannotBeScheduledStaysADraft) {
  // X -> A closes a loop A -> C -> X -> A.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE tpl_relations SET pred='X', succ='A' WHERE template_id=? AND "
                           "seq=0",
                           draft));
  // The loop makes scheduling fail, so publishing stops before its transaction, and the two checks
  // below find the draft and the published version with their old statuses.
  auto published_again = publish_draft(db, draft, 46030);
  ASSERT_FALSE(published_again);
  // Only the fixed beginning is compared, because the scheduling error's own text follows it.
  EXPECT_TRUE(published_again.error().starts_with("في المسودة مشكلة في الحساب، ولا يمكن نشرها: "))
      << published_again.error();
  EXPECT_EQ(count("SELECT count(*) FROM templates WHERE status='draft'"), 1);
  EXPECT_EQ(count("SELECT id FROM templates WHERE status='published'"), published);
  // A disabled model is never measured.
  ASSERT_TRUE(sql::execute(db, "UPDATE models SET enabled=0"));
  auto none = draft_impact(db, draft, 46030);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orvel
