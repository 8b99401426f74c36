/*
 * Runs the baseline and scenario commands on a seeded in-memory database and checks what they
 * answer, refuse and write. Each case starts with the fixture's administrator signed in and makes
 * its own project, so no case depends on another. Answers are compared as short strings, audit and
 * project rows through direct queries. Where a refusal must change nothing, a dump of the whole
 * database is taken before it and compared afterwards.
 */
#include "app/cmd/baselines.h"

#include "app/cmd/commands_testing.h"

namespace orvel::testing_support {
namespace {

class BaselineCommands : public CommandsTest {
 protected:
  // Joins the names with commas in list order and stars the active one: two baselines with the
  // second active give "a,b*". An empty list gives an empty string.
  static std::string names(const BaselineList& list) {
    std::string out;
    for (const BaselineInfo& b : list)
      out += (out.empty() ? "" : ",") + b.name + (b.active ? "*" : "");
    return out;
  }
};

TEST_F(BaselineCommands, EveryChangeAnswersTheListAfterIt) {
  const std::int64_t p = new_project();
  auto list = save_baseline(*state_, p, " العقد ");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(names(*list), "العقد*");
  list = save_baseline(*state_, p, "المراجعة");
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), "العقد,المراجعة*");
  const std::int64_t first = (*list)[0].id;
  // The two rows come back joined by ";". The audit row keeps the name as typed, blanks included,
  // while the list above shows it trimmed.
  EXPECT_EQ(query("SELECT details FROM audit_log WHERE action='save_baseline' ORDER BY id"),
            std::to_string(first) + ":  العقد ;" + std::to_string(first + 1) + ": المراجعة");
  EXPECT_EQ(query("SELECT DISTINCT created_by FROM prj_baselines"), std::to_string(admin_.id));

  EXPECT_EQ(names(*set_active_baseline(*state_, p, first)), "العقد*,المراجعة");
  // No id clears the active mark and leaves both baselines in place.
  EXPECT_EQ(names(*set_active_baseline(*state_, p, std::nullopt)), "العقد,المراجعة");
  EXPECT_EQ(names(*rename_baseline(*state_, p, first, "الأصل")), "الأصل,المراجعة");
  EXPECT_EQ(names(*delete_baseline(*state_, p, first + 1)), "الأصل");
  EXPECT_EQ(names(*list_baselines(*state_, p)), "الأصل");

  const std::int64_t other = new_project("V-2");
  // Taken once the second project exists, so its rows are in both dumps.
  const std::string with_other = dump();
  // The id is real but belongs to the first project, so it must not be reachable through another
  // one.
  EXPECT_EQ(delete_baseline(*state_, other, first).error(), "الـ Baseline غير موجود");
  EXPECT_EQ(rename_baseline(*state_, other, first, "x").error(), "الـ Baseline غير موجود");
  EXPECT_EQ(save_baseline(*state_, p, "الأصل").error(), "يوجد Baseline بالاسم «الأصل» بالفعل");
  EXPECT_EQ(dump(), with_other);
}

TEST_F(BaselineCommands, ScenarioIsAllOrNothingAndPromotedOnce) {
  const std::int64_t p = new_project("V12");
  ASSERT_TRUE(save_baseline(*state_, p, "العقد"));
  auto s1 = create_scenario(*state_, p, " فرقة إضافية ");
  ASSERT_TRUE(s1) << s1.error();
  EXPECT_GT(s1->activities, 0u);
  EXPECT_EQ(query("SELECT code||' '||name||' '||scenario_of||' '||created_by FROM projects "
                  "WHERE id=" +
                  std::to_string(s1->project_id)),
            "V12-S1 فرقة إضافية " + std::to_string(p) + " " + std::to_string(admin_.id));
  // Its baselines were copied, the active one with them.
  auto copied = list_baselines(*state_, s1->project_id);
  ASSERT_TRUE(copied);
  EXPECT_EQ(names(*copied), "العقد*");
  EXPECT_EQ(create_scenario(*state_, s1->project_id, "x").error(),
            "هذا سيناريو بالفعل — أنشئ السيناريو من المشروع الأصلي");
  EXPECT_EQ(create_scenario(*state_, p, " ").error(),
            "اكتب اسم السيناريو (مثال: زيادة فرقة النجارة)");

  // A scenario that cannot be scheduled leaves no copy behind, and the
  // retry after the cause is mended takes the same code.
  exec("UPDATE projects SET start_date=NULL WHERE id=" + std::to_string(p));
  const std::string before = dump();
  EXPECT_EQ(create_scenario(*state_, p, "ب").error(), "تاريخ البداية أو تاريخ القواعد مطلوب");
  EXPECT_EQ(dump(), before);
  exec("UPDATE projects SET start_date=20000 WHERE id=" + std::to_string(p));
  auto s2 = create_scenario(*state_, p, "ب");
  ASSERT_TRUE(s2) << s2.error();
  EXPECT_EQ(query("SELECT code FROM projects WHERE id=" + std::to_string(s2->project_id)),
            "V12-S2");

  ASSERT_TRUE(promote_scenario(*state_, s1->project_id));
  // Once promoted it no longer counts as a scenario, so a second try gets the same answer as a
  // project that never was one.
  EXPECT_EQ(promote_scenario(*state_, s1->project_id).error(), "السيناريو غير موجود");
  EXPECT_EQ(promote_scenario(*state_, p).error(), "السيناريو غير موجود");
  // Three calls, one success: the refused ones leave no audit row.
  EXPECT_EQ(query("SELECT count(*) FROM audit_log WHERE action='promote_scenario'"), "1");
}

TEST_F(BaselineCommands, ViewersOnlyRead) {
  const std::int64_t p = new_project();
  // The project is made first, under the administrator; from here the commands act for the viewer.
  sign_in_new("viewer", "viewer");
  const std::string before = dump();
  EXPECT_EQ(save_baseline(*state_, p, "x").error(), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(create_scenario(*state_, p, "x").error(), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(set_active_baseline(*state_, p, std::nullopt).error(), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(list_baselines(*state_, p));
}

}  // namespace
}  // namespace orvel::testing_support
