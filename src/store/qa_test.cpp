/*
 * Exercises the trade lookup, the saving rules and the closing gate. The lookup test needs no
 * database; the others share a fixture that seeds the catalogue and template and then adds one
 * project. Records are saved through save_inspection, while raw SQL renames activities, plants
 * damaged JSON and reads the signer column. The template's own activity names fall in no trade, so
 * the gate tests rename activities before they expect a refusal.
 */
#include "store/qa.h"

#include <gtest/gtest.h>

#include "store/projects_testing.h"
#include "store/settings.h"

namespace orvel {
namespace {

TEST(QaTrades, NamesFallInTheFirstTradeOfTheCatalogueUnlessASkipWordHoldsThem) {
  struct Case {
    std::string name;
    std::string trade;  // empty: none
  };
  // «توريد بلاط الأرضيات» holds a tiling keyword and is still left out because of «توريد». «أعمال
  // كهربائية» does not match «كهرباء», since its hamza sits on a different letter and spellings
  // are not folded.
  const Case cases[] = {
      {"فك الشدة الخشبية", ""},        {"توريد بلاط الأرضيات", ""},
      {"استلام حديد السقف", ""},       {"صب خرسانة الأساسات", "concrete"},
      {"تسليح وصب السقف", "concrete"}, {"تمديدات الكهرباء", "electrical"},
      {"أعمال كهربائية", ""},          {"عزل الأسطح", "waterproof"},
      {"مواد عازلة", "waterproof"},    {"لياسة داخلية", "plaster"},
      {"المساح الخارجي", "plaster"},   {"", ""},
      {"بلوك {BF}", "masonry"},        {"تكييف", "hvac"},
  };
  for (const Case& c : cases) {
    const QaTrade* t = trade_of_activity(c.name);
    EXPECT_EQ(t ? std::string(t->key) : std::string(), c.trade) << c.name;
  }
  // These sizes pin the catalogue. Index 0 is concrete and index 4 is plaster, so reordering the
  // trades can break the checks as well.
  EXPECT_EQ(qa_trades().size(), 10u);
  EXPECT_EQ(qa_skip_words().size(), 14u);
  EXPECT_EQ(qa_trades()[0].items.size(), 7u);
  EXPECT_EQ(qa_trades()[4].items.size(), 6u);
  EXPECT_TRUE(qa_trade_by_key("concrete"));
  // Keys are compared whole, with no case folding or trimming.
  EXPECT_FALSE(qa_trade_by_key("Concrete"));
  EXPECT_FALSE(qa_trade_by_key(" concrete"));
  EXPECT_FALSE(qa_trade_by_key(""));
}

// Each test gets a fresh database with one project, so numbering starts at 1 and counts over the
// whole table see only that test's rows.
class Inspections : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so it has to be called by hand, and first: add_project
    // needs the template and calendar that it inserts.
    SeededDb::SetUp();
    project = add_project("P-1");
  }

  // Builds an otherwise valid record with one item per entry of results, so a test spells out only
  // what it varies. The kind is masonry although the template's name for A holds no masonry
  // keyword, which saving accepts.
  Inspection inspection(std::string status, std::vector<std::string> results) {
    Inspection in;
    in.act_id = "A";
    in.kind = "masonry";
    in.status = std::move(status);
    for (std::string& r : results) in.items.push_back({"بند", std::move(r), std::nullopt});
    return in;
  }

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void name_activity(const std::string& act, const std::string& name) {
    ASSERT_TRUE(sql::execute(db, "UPDATE prj_activities SET name=? WHERE project_id=? AND act_id=?",
                             name, project, act));
  }

  std::int64_t project = 0;
  const QaSigner signer{7, "المهندس"};
};

TEST_F(Inspections, ChecksComeInOrderAndARefusedSaveWritesNothing) {
  struct Case {
    Inspection in;
    std::string error;
  };
  Inspection unknown_act = inspection("open", {""});
  unknown_act.act_id = "ZZ";
  Inspection unknown_kind = inspection("open", {""});
  unknown_kind.kind = "Masonry";
  Inspection blank_text = inspection("open", {"ok"});
  blank_text.items[0].text = " \t";
  // Each record breaks a single rule, so the message tells which check refused it.
  const Case cases[] = {
      {unknown_act, "النشاط «{}» غير موجود في المشروع"},
      {unknown_kind, "نوع فحص مش معروف"},
      {inspection("Passed", {"ok"}), "حالة الاستلام غلط"},
      {inspection("open", {}), "بنود الفحص غلط"},
      {blank_text, "بنود الفحص غلط"},
      {inspection("failed", {"OK"}), "بنود الفحص غلط"},
      {inspection("passed", {"ok", ""}),
       "ما ينفعش «مقبول» وفيه بنود ✗ أو لسه ما اتفحصتش — صلّحها أو اختار «مرفوض»"},
      {inspection("passed", {"ok", "fail"}),
       "ما ينفعش «مقبول» وفيه بنود ✗ أو لسه ما اتفحصتش — صلّحها أو اختار «مرفوض»"},
  };
  for (const Case& c : cases) {
    auto r = save_inspection(db, project, c.in, signer);
    std::string expected = c.error;
    // Only the unknown-activity text has a placeholder, which becomes ZZ.
    if (expected.find("{}") != std::string::npos) expected = fill(expected, {c.in.act_id});
    EXPECT_EQ(error_of(r), expected);
  }
  // Checked once after the loop: a row left behind by any of the cases would show up here.
  EXPECT_EQ(count("SELECT count(*) FROM prj_inspections"), 0);
}

TEST_F(Inspections, NumbersSignaturesAndTheInspector) {
  // The na item does not stand in the way of passing, and with no inspector given the signer's
  // name is taken.
  auto first = save_inspection(db, project, inspection("passed", {"na", "ok"}), signer);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->seq, 1);
  EXPECT_EQ(first->inspector, "المهندس");
  EXPECT_TRUE(first->signed_at);
  // The unanswered item is accepted because the status is failed. A seq of -5 asks for a new
  // number, and 1 is the highest stored, so it becomes 2.
  Inspection negative = inspection("failed", {""});
  negative.seq = -5;
  negative.notes = "  ملاحظة  ";
  negative.consultant = "   ";
  auto second = save_inspection(db, project, negative, signer);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->seq, 2);
  EXPECT_EQ(second->notes, "ملاحظة");
  EXPECT_FALSE(second->consultant);
  // An explicit 7 is kept despite the gap after 2. The record is open and therefore unsigned, so
  // the blank inspector is not replaced by the signer's name.
  Inspection seventh = inspection("open", {""});
  seventh.seq = 7;
  seventh.inspector = " ";
  auto stored = save_inspection(db, project, seventh, signer);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->seq, 7);
  EXPECT_FALSE(stored->inspector);

  // Re-opened, the first loses its signature and its signer.
  Inspection reopened = inspection("open", {"na", "ok"});
  // Number 1 is already stored, so this save takes the update branch.
  reopened.seq = 1;
  auto again = save_inspection(db, project, reopened, signer);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->signed_at);
  // The returned inspection does not carry signed_by, hence the direct query.
  EXPECT_EQ(count("SELECT count(*) FROM prj_inspections WHERE seq=1 AND signed_by IS NULL"), 1);
  EXPECT_EQ(again->created_at, first->created_at);

  ASSERT_TRUE(delete_inspection(db, project, 99));
  ASSERT_TRUE(delete_inspection(db, project, 7));
  // Bypasses the store to plant text that is not JSON. The listing must still return that row,
  // with an empty checklist, and leave the two items of number 1 intact.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_inspections SET items='not json' WHERE seq=2"));
  auto list = list_inspections(db, project);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[1].items.empty());
  EXPECT_EQ((*list)[0].items.size(), 2u);
}

TEST_F(Inspections, TheGateRefusesOnlyTheClosingOfAnInspectedTradeWithoutAPassedInspection) {
  name_activity("A", "بلوك {BF}");
  name_activity("B", "فك الشدة الخشبية");
  // The project uses model 13, which has a full basement, so {BF} reads «السرداب» in the message.
  const std::string refusal =
      fill("«{}» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)",
           {"بلوك السرداب"});
  // Off: nothing is refused.
  EXPECT_TRUE(check_qa_gate(db, project, "A", true));
  ASSERT_TRUE(set_setting(db, "qa_gate", "0"));  // any stored value is on
  EXPECT_TRUE(qa_gate_enabled(db).value_or(false));
  EXPECT_EQ(error_of(check_qa_gate(db, project, "A", true)), refusal);
  EXPECT_TRUE(check_qa_gate(db, project, "A", false));
  EXPECT_TRUE(check_qa_gate(db, project, "B", true));   // skip word
  EXPECT_TRUE(check_qa_gate(db, project, "C", true));   // no trade keyword
  EXPECT_TRUE(check_qa_gate(db, project, "ZZ", true));  // not an activity
  // A failed inspection is now on record for A, but only a passed one lets it close.
  ASSERT_TRUE(save_inspection(db, project, inspection("failed", {"fail"}), signer));
  EXPECT_EQ(error_of(check_qa_gate(db, project, "A", true)), refusal);
  Inspection passed = inspection("passed", {"ok"});
  passed.kind = "concrete";  // any passed inspection of the activity counts
  ASSERT_TRUE(save_inspection(db, project, passed, signer));
  EXPECT_TRUE(check_qa_gate(db, project, "A", true));
  ASSERT_TRUE(set_qa_gate(db, false));
  EXPECT_FALSE(qa_gate_enabled(db).value_or(true));
  ASSERT_TRUE(set_qa_gate(db, true));
  EXPECT_EQ(get_setting(db, "qa_gate").value_or(std::nullopt), "1");
}

TEST_F(Inspections, TheGateNamesTheActivityWithTheBasementWordOfTheProjectsModel) {
  name_activity("A", "بلوك {BF}");
  ASSERT_TRUE(set_qa_gate(db, true));
  // The half basement is written after the project was created, yet the message follows it,
  // because the word is worked out from the models row when the gate runs and the stored name
  // keeps its placeholder.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE models SET basement=? WHERE idx=(SELECT model_idx FROM projects "
                           "WHERE id=?)",
                           static_cast<std::int64_t>(BasementKind::Half), project));
  EXPECT_EQ(error_of(check_qa_gate(db, project, "A", true)),
            fill("«{}» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)",
                 {"بلوك القبو"}));
}

}  // namespace
}  // namespace orvel
