/*
 * Tests the display codes on two sides: the stored map, through a seeded database, and the text
 * functions, which need no database. The ActCodes tests share one project whose activities include
 * A, B and C; they save codes, then read the map back to see what was really kept. The remaining
 * tests are tables of inputs with expected outputs, covering id replacement in free text, the
 * rewriting of XER task rows and the reading of predecessor texts.
 */
#include "store/codes.h"

#include <gtest/gtest.h>

#include "store/projects_testing.h"

namespace orvel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives each test a fresh project on top of the seeded database; the base SetUp has to run first,
// since add_project needs what it prepares.
class ActCodes : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    project = add_project("V-1");
  }
  // A failed load turns into the map {"?": "?"}, so it can't pass for an empty map in the checks
  // that expect no codes.
  CodeMap stored() { return load_act_codes(db, project).value_or(CodeMap{{"?", "?"}}); }
  std::int64_t project = 0;
};

TEST_F(ActCodes, RefusalsLeaveTheStoredCodesAndNameTheFirstFailingPair) {
  // One code is stored first so that a refusal which had already removed or changed it would show
  // up in the comparison with before.
  ASSERT_EQ(save_act_codes(db, project, {{"A", "K-1"}}).value_or(-1), 1);
  const CodeMap before = stored();
  // " b-10 " and "B-10" clash because codes are trimmed and compared without case, and the error
  // quotes the second one. "A2345678901234567890" has exactly 20 characters and passes, so the
  // error names the 21-character code after it. Activity ids get no such leniency: "a" and " A"
  // are both unknown.
  struct Case {
    Pairs pairs;
    std::string error;
  } cases[] = {
      {{{"A", " b-10 "}, {"B", "B-10"}}, "الرقم B-10 متكرر"},
      {{{"A", "A2345678901234567890"}, {"B", "A23456789012345678901"}},
       "رقم غير صالح «A23456789012345678901» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)"},
      {{{"A", "A 1"}}, "رقم غير صالح «A 1» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)"},
      {{{"A", "أ1"}}, "رقم غير صالح «أ1» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)"},
      {{{"A", "   "}}, "رقم غير صالح «» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)"},
      {{{"a", "K1"}}, "النشاط a مش موجود في المشروع"},
      {{{" A", "K1"}}, "النشاط  A مش موجود في المشروع"},
      // The missing activity of the first pair wins over the bad second code.
      {{{"Z", "K1"}, {"A", "bad code"}}, "النشاط Z مش موجود في المشروع"},
      // A code equal to the id of an activity that keeps its id (case aside).
      {{{"A", "c"}}, "الرقم c متكرر"},
      // The same activity twice passes the checks; the key refuses it.
      {{{"A", "K1"}, {"A", "K2"}},
       "UNIQUE constraint failed: prj_act_codes.project_id, prj_act_codes.act_id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(save_act_codes(db, project, c.pairs)), c.error);
    // Checked after every case, including the last one, which fails in the database and not in the
    // checks, so the save has to be undone as a whole.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(ActCodes, StoresTrimmedCodesReplacesAllAndResets) {
  // C may take the code "A" because activity A gets a code of its own in the same call, so no two
  // activities end up shown as A.
  auto n = save_act_codes(db, project, {{"A", " b-10 "}, {"B", "A.1_2"}, {"C", "A"}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(stored(), (CodeMap{{"A", "b-10"}, {"B", "A.1_2"}, {"C", "A"}}));
  // Codes of activities that are renumbered too may swap ids.
  ASSERT_TRUE(save_act_codes(db, project, {{"A", "B"}, {"B", "A"}}));
  // C had a code before this save and has none now: a save replaces the whole set and doesn't
  // merge into it.
  EXPECT_EQ(stored(), (CodeMap{{"A", "B"}, {"B", "A"}}));
  EXPECT_EQ(reset_act_codes(db, project).value_or(-1), 2);
  EXPECT_TRUE(stored().empty());
  ASSERT_TRUE(save_act_codes(db, project, {{"A", "K"}}));
  // An empty list is a valid save that clears the project; the answer 0 counts the codes stored,
  // not the one removed.
  EXPECT_EQ(save_act_codes(db, project, {}).value_or(-1), 0);
  EXPECT_TRUE(stored().empty());
  ASSERT_TRUE(save_act_codes(db, project, {{"A", "K"}}));
  ASSERT_TRUE(sql::execute(db, "DELETE FROM projects WHERE id=?", project));
  // Deleting the project takes its codes with it, without a call to reset_act_codes.
  EXPECT_EQ(count("SELECT count(*) FROM prj_act_codes"), 0);
}

TEST_F(ActCodes, AProjectWithoutActivitiesRefusesEveryCode) {
  ASSERT_TRUE(sql::execute(db, "DELETE FROM prj_activities WHERE project_id=?", project));
  EXPECT_EQ(error_of(save_act_codes(db, project, {{"A", "K1"}})), "النشاط A مش موجود في المشروع");
  // An unknown project id loads as an empty map, not as an error.
  EXPECT_TRUE(load_act_codes(db, 999)->empty());
}

TEST(ReplaceIds, TokensWithLetterAndDigitThatAreKeys) {
  // ROOF and 100 are keys on purpose: they stay unreplaced because one has no digit and the other
  // no letter. A100-1 is a single token and no key, while the dot in A100.5 ends the token, so
  // A100 is replaced there.
  const CodeMap codes{{"A100", "B10"}, {"CP1230-1", "CP1640-1"}, {"ROOF", "R1"}, {"100", "X1"}};
  const std::pair<std::string, std::string> cases[] = {
      {"A100", "B10"},
      {"(A100)", "(B10)"},
      {"A100.5", "B10.5"},
      {"A100-1", "A100-1"},
      {"A100_1", "A100_1"},
      {"a100", "a100"},
      {"صب CP1230-1 بعد", "صب CP1640-1 بعد"},
      {"ROOF 100", "ROOF 100"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_ids_in_text(in, codes), out) << in;
  EXPECT_EQ(replace_ids_in_text("A100", {}), "A100");
}

TEST(ApplyCodesToXer, OnlyTaskRowsAfterTheirFieldLine) {
  const CodeMap codes{{"A100", "B10"}};
  std::vector<std::string> lines = {
      "%T\tTASK",
      "%R\t1\tA100\tقبل A100",  // before the first %F: unchanged
      "%F\ttask_id\ttask_code\ttask_name",
      "%R\t1\tA100\tبعد A100",
      "%R\t2\tA100 \tx",
      "%R\t3",
      "%E",
      "%R\t4\tA100\tA100",  // still in TASK after %E
      "%T\tTASKPRED",
      "%R\t5\tA100\tA100",
      "%T\tTASK\r",
      "%R\t6\tA100\tA100",
      "%T\tTASKX",
      "%R\t7\tA100\tA100",
  };
  // Two rows are expected to change, indexes 3 and 7. Index 4 stays because "A100 " with its
  // trailing space is not the key A100.
  std::vector<std::string> want = lines;
  want[3] = "%R\t1\tB10\tبعد B10";
  want[7] = "%R\t4\tB10\tB10";
  apply_codes_to_xer(lines, codes);
  EXPECT_EQ(lines, want);
  std::vector<std::string> same = want;
  apply_codes_to_xer(same, {});
  EXPECT_EQ(same, want);
}

TEST(ParseLinkType, KindAndLag) {
  // Kind and lag are read separately: "ss+2" is no known kind and stays finish-to-start, yet its
  // lag 2 counts. A lag that is malformed or too large for 64 bits becomes 0 and leaves the kind
  // as read.
  struct Case {
    std::string text;
    std::optional<LinkType> link;
  } cases[] = {
      {"A100 SS+3", LinkType{"A100", 3, 3}},
      {"A100 FF-2", LinkType{"A100", -2, 0}},
      {"A100 SF", LinkType{"A100", 0, 2}},
      {"A100 FS+1", LinkType{"A100", 1, 1}},
      {"A100", LinkType{"A100", 0, 1}},
      {"A100 S", LinkType{"A100", 0, 1}},
      {"A100 ss+2", LinkType{"A100", 2, 1}},
      {"A100 SS+x", LinkType{"A100", 0, 3}},
      {"A100 SS+-2", LinkType{"A100", 0, 3}},
      {"A100 SS99999999999999999999", LinkType{"A100", 0, 3}},
      {"  A100   FF-1 extra", LinkType{"A100", -1, 0}},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_link_type(c.text), c.link) << c.text;
}

}  // namespace
}  // namespace orvel
