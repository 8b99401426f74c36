/*
 * Tests the template commands through one draft's whole life and then through the refusals given
 * to a non-administrator. The first test opens, edits, compares, publishes and discards in
 * sequence, so each step relies on the ones before it. Both tests end by reading the template's
 * audit rows as a single text, which shows that successful changes are recorded in order and
 * refused ones are not.
 */
#include "app/cmd/templates.h"

#include <gtest/gtest.h>

#include "app/cmd/commands_testing.h"
#include "store/edits_testing.h"

namespace orvel::testing_support {
namespace {

class TemplateCommands : public CommandsTest {
 protected:
  // Joins the columns with "|" and the rows with ";". A null entity id would show as ∅, so the
  // empty field in the expected text proves that an empty string was stored. Ordering by id keeps
  // the rows in the order they were written.
  std::string audits() {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing_edits::rows(**db,
                                    "SELECT action, entity, COALESCE(entity_id,'∅'), details FROM "
                                    "audit_log WHERE entity='template' ORDER BY id")
              : std::string();
  }
  static ActivityEdit edit(double dur) {
    ActivityEdit e;
    // The outer spaces are there to show up in the audit text, which keeps the name as sent.
    e.name = " اسم جديد ";
    e.dur_default = dur;
    return e;
  }
};

TEST_F(TemplateCommands, TheDraftsLifeWithItsAuditRows) {
  auto overview = template_overview(*state_);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_FALSE(overview->draft_id);
  const std::int64_t published = overview->published_id;

  auto draft = template_create_draft(*state_);
  ASSERT_TRUE(draft) << draft.error();
  // Only one draft may be open at a time, and the refusal names the one in the way.
  EXPECT_EQ(error_of(template_create_draft(*state_)),
            "توجد مسودة مفتوحة بالفعل (رقم " + std::to_string(*draft) + ") — أكملها أو ألغِها");
  ASSERT_TRUE(template_update_activity(*state_, *draft, "A", edit(12)));
  // 12.5 is refused because durations must be whole numbers. The 12 stored just before stays, and
  // the expected audit text has no row for this call.
  EXPECT_EQ(error_of(template_update_activity(*state_, *draft, "A", edit(12.5))),
            "يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650");
  ASSERT_TRUE(template_update_relation(*state_, *draft, 1, "SS", -365, true));
  ASSERT_TRUE(template_update_relation(*state_, *draft, 2, "FF", 0, false));
  // Link kinds are matched by case: "fs" is refused although FS is a valid kind.
  EXPECT_EQ(error_of(template_update_relation(*state_, *draft, 1, "fs", 0, false)),
            "نوع علاقة غير صحيح: fs");
  auto diff = template_diff(*state_, *draft);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(diff->size(), 4u);  // the name, the duration and two links
  auto impact = template_impact(*state_, *draft, 46030);
  ASSERT_TRUE(impact) << impact.error();
  EXPECT_EQ(impact->size(), 18u);

  auto version = template_publish(*state_, *draft, 46030);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, 2);
  overview = template_overview(*state_);
  ASSERT_TRUE(overview);
  // Publishing keeps the draft's id: the same template becomes the published one, and no draft is
  // left open.
  EXPECT_EQ(overview->published_id, *draft);
  EXPECT_FALSE(overview->draft_id);
  auto second = template_create_draft(*state_);
  ASSERT_TRUE(second);
  ASSERT_TRUE(template_discard(*state_, *second));
  // The id published at the start is no draft, so it cannot be discarded even by an administrator.
  EXPECT_EQ(error_of(template_discard(*state_, published)),
            "التعديل على المسودة فقط — أنشئ مسودة أولاً");

  const std::string d = std::to_string(*draft);
  EXPECT_EQ(audits(),
            "template_draft|template||;"
            "template_activity|template||A:  اسم جديد  d=12;"
            "template_relation|template||rel#1 SS -365 disabled=true;"
            "template_relation|template||rel#2 FF +0 disabled=false;"
            "template_publish|template||draft " +
                d +
                ";"
                "template_draft|template||;"
                "template_discard|template||draft " +
                std::to_string(*second));
}

TEST_F(TemplateCommands, OnlyAdministrators) {
  sign_in_new("engineer", "engineer");
  const std::string refused = "هذه الصلاحية غير متاحة لحسابك";
  // The ids passed below need not exist, since the role is refused before the store is reached.
  EXPECT_EQ(error_of(template_overview(*state_)), refused);
  EXPECT_EQ(error_of(template_view(*state_, 1)), refused);
  EXPECT_EQ(error_of(template_create_draft(*state_)), refused);
  EXPECT_EQ(error_of(template_update_activity(*state_, 1, "A", edit(1))), refused);
  EXPECT_EQ(error_of(template_update_relation(*state_, 1, 0, "FS", 0, false)), refused);
  EXPECT_EQ(error_of(template_diff(*state_, 1)), refused);
  EXPECT_EQ(error_of(template_impact(*state_, 1, 46000)), refused);
  EXPECT_EQ(error_of(template_publish(*state_, 1, 46000)), refused);
  EXPECT_EQ(error_of(template_discard(*state_, 1)), refused);
  // None of the refused calls left an audit row, the changing ones included.
  EXPECT_EQ(audits(), "");
}

}  // namespace
}  // namespace orvel::testing_support
