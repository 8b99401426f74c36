/*
 * Tests the finance block's checks and storage against a seeded database. The first test feeds
 * save_finance a table of faulty blocks and compares the error texts; the second stores one valid
 * block and looks at numbering, trimming and clearing. Both work on the project added in SetUp and
 * build their data with the fixture's party and payment helpers, so a case spells out little
 * beyond the value it is about.
 */
#include "store/finance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/projects_testing.h"

namespace orvel {
namespace {

class FinanceStore : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    project = add_project("P-1");
  }
  static Party party(std::int64_t seq, std::string name, double amount = 1000,
                     std::string dir = "in") {
    return Party{seq, std::move(dir), std::move(name), amount};
  }
  // seq is not set, because save_finance numbers payments by their place in the list.
  static Payment payment(std::int64_t party_seq, double pct, std::string name = "دفعة أولى") {
    Payment p;
    p.party_seq = party_seq;
    p.name = std::move(name);
    p.pct = pct;
    return p;
  }
  std::int64_t project = 0;
};

TEST_F(FinanceStore, ChecksInOrderWithTheirTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Finance f;
    std::string error;
  };
  Payment paid = payment(1, 10);
  paid.paid_amount = -1;
  Payment foreign = payment(1, 10);
  foreign.trigger_act = "ZZ";
  // Each block should stop at the check it names: the payment without a party also has an empty
  // name, but the party is looked up first. In the last case 60 + 40.001 = 100.001 exceeds the
  // 100.0001 limit, and two decimals print it as 100.00.
  const Case cases[] = {
      {{{party(1, "أ", 1, "both")}, {}}, "نوع الطرف غلط"},
      {{{party(1, std::string(121, 'a'))}, {}}, "اكتب اسم الطرف (المالك / اسم المقاول)"},
      {{{party(1, " " + std::string(120, 'a'))}, {}}, "اكتب اسم الطرف (المالك / اسم المقاول)"},
      {{{party(1, "   ")}, {}}, "اكتب اسم الطرف (المالك / اسم المقاول)"},
      {{{party(1, " مالك ", 10'000'000'000.5)}, {}}, fill("قيمة عقد «{}» غلط", {"مالك"})},
      {{{party(1, "مالك", nan)}, {}}, fill("قيمة عقد «{}» غلط", {"مالك"})},
      {{{}, {payment(1, 10, "")}}, "دفعة من غير طرف"},
      {{{party(1, "مالك")}, {payment(1, 10, " ")}}, "اكتب اسم الدفعة"},
      {{{party(1, "مالك")}, {payment(1, 100.001, "د")}},
       fill("نسبة «{}» لازم تبقى من 0 لـ 100", {"د"})},
      {{{party(1, "مالك")}, {paid}}, fill("المبلغ المستلم في «{}» غلط", {"دفعة أولى"})},
      {{{party(1, "مالك")}, {foreign}},
       fill("النشاط {} (في «{}») مش موجود في المشروع", {"ZZ", "دفعة أولى"})},
      {{{party(1, "مالك")}, {payment(1, 60), payment(1, 40.001)}},
       fill("دفعات «{}» مجموعها {}% — أكتر من 100%", {"مالك", "100.00"})},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(save_finance(db, project, c.f)), c.error);
  // The checks run before the transaction begins, so the refused blocks must leave no rows behind.
  EXPECT_EQ(count("SELECT count(*) FROM prj_parties"), 0);
  // The project row stays in the table; a deleted_at value alone makes it count as missing, even
  // for an empty block.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=?", project));
  EXPECT_EQ(error_of(save_finance(db, project, {})), "المشروع مش موجود");
}

TEST_F(FinanceStore, RenumbersPartiesAndPaymentsAndTrimsWhatItStores) {
  // The three shares of party 9 (33.33, 33.33 and 33.34) add up to about 100 and have to pass,
  // while party 5 is summed separately.
  Payment tied = payment(9, 33.34, " تسليم ");
  tied.trigger_act = "X";  // cancelled activities count
  tied.note = "   ";
  tied.paid_date = 46100;
  // Zero is a stored amount and differs from an absent one; it has to come back as 0.0.
  tied.paid_amount = 0;
  // Both amounts sit on a limit: -0.0 is not less than 0, and ten billion is not above the
  // maximum.
  Finance f{{party(5, "مالك", -0.0), party(9, " مقاول ", 10'000'000'000.0, "out")},
            {payment(9, 33.33), payment(9, 33.33), tied, payment(5, 100)}};
  auto stored = save_finance(db, project, f);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->parties.size(), 2u);
  EXPECT_EQ(stored->parties[1].seq, 2);
  EXPECT_EQ(stored->parties[1].name, "مقاول");
  ASSERT_EQ(stored->payments.size(), 4u);
  EXPECT_EQ(stored->payments[2].seq, 3);
  EXPECT_EQ(stored->payments[2].party_seq, 2);
  EXPECT_EQ(stored->payments[2].name, "تسليم");
  EXPECT_FALSE(stored->payments[2].note);
  EXPECT_EQ(stored->payments[2].paid_amount, 0.0);
  EXPECT_EQ(stored->payments[3].party_seq, 1);

  // An empty block is valid: the old rows are deleted and nothing is inserted.
  auto cleared = save_finance(db, project, {});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE(cleared->parties.empty() && cleared->payments.empty());
  // Loading does not look the project up, so an unknown id gives empty lists and no error.
  auto other = load_finance(db, 12345);
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->parties.empty());
}

}  // namespace
}  // namespace orvel
