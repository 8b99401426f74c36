/*
 * Checks the grading of single rows, the spread of implied completion along links, and the links
 * drawn from a template. The rows are built by hand around one planned start, with Friday as the
 * day off, so every expected delay and share can be worked out on a calendar. The status texts are
 * spelled out again here instead of taken from the header, so a changed wording there makes these
 * tests fail.
 */
#include "engine/tracking.h"

#include <gtest/gtest.h>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::friday_only;
using test::ymd;

// The status texts exactly as the page and its translations expect them.
const char* const kFinishBeforeStart = "✖ النهاية قبل البداية";
const char* const kFinishedLate = "✔ خلص متأخر";
const char* const kFinishedEarly = "✔ خلص بدري";
const char* const kFinished = "✔ خلص";
const char* const kFinishedNoDate = "✔ خلص (اكتب تاريخ النهاية)";
const char* const kOverdue = "● متأخر — كان مفروض يخلص";
const char* const kBehind = "● متأخر عن الخطة";
const char* const kAhead = "● متقدم عن الخطة";
const char* const kOnPlan = "● شغال في الموعد";
const char* const kImpliedDone = "⚠ مش متسجل (اتحسب خلص)";
const char* const kNotStartedLate = "● متأخر — ما بدأش";
const char* const kNotYet = "○ لسه";
const char* const kStartsSoon = "○ يبدأ قريب";

// Planned start: Monday 2025-06-02 (Friday off).
const Day kS = ymd(2025, 6, 2);

// Fills in the id, dates and duration; the remaining fields keep the defaults of CpmRow.
CpmRow planned(std::string id, Day start, Day finish, std::int64_t dur) {
  CpmRow r;
  r.act_id = std::move(id);
  r.start = start;
  r.finish = finish;
  r.dur = dur;
  return r;
}

// Grades one row without links at varying data dates, so only its own dates and progress decide
// the result. Implied completion has its own test below.
TEST(TrackingStatus, GradesEveryCase) {
  const WorkCalendar cal = friday_only();
  // kS is itself the first working day, so nine steps lead to the tenth: Thursday 2025-06-12, ten
  // calendar days after kS.
  const Day f = *add_working_days(cal, kS, 9);  // the 10th working day
  // Friday 2025-06-06 is skipped, which makes this Saturday 2025-06-07, with half of the ten days
  // planned as done.
  const Day fifth = *add_working_days(cal, kS, 4);
  struct Case {
    const char* what;
    ActualProgress progress;
    Day t;
    const char* status;
    std::optional<std::int64_t> delay;
    double actual;
    bool late;
  };
  // Also stands in the pct place, where an empty optional Day converts to an empty optional
  // double.
  const std::optional<Day> none;
  // At fifth the expected share is 0.5, so shares of 0.3 and 0.7 fall outside the 0.1 tolerance,
  // and 0.45 and 0.4 within it. Delays count calendar days: f + 2 with the work unfinished gives
  // 2.
  const Case cases[] = {
      {"finish before start", {f, f - 1, none}, f, kFinishBeforeStart, -1, 1, false},
      {"finished 3 days late", {kS, f + 3, none}, f + 5, kFinishedLate, 3, 1, false},
      {"finished 2 days early", {none, f - 2, none}, f, kFinishedEarly, -2, 1, false},
      {"finished on the day", {kS, f, none}, f + 9, kFinished, std::nullopt, 1, false},
      {"100 % without a finish date",
       {kS, none, 1.2},
       fifth,
       kFinishedNoDate,
       std::nullopt,
       1,
       false},
      {"started, planned finish passed", {kS, none, 0.9}, f + 2, kOverdue, 2, 0.9, true},
      {"behind by 0.2", {kS, none, 0.3}, fifth, kBehind, std::nullopt, 0.3, true},
      {"ahead by 0.2", {kS, none, 0.7}, fifth, kAhead, std::nullopt, 0.7, false},
      {"0.05 behind is on plan", {kS, none, 0.45}, fifth, kOnPlan, std::nullopt, 0.45, false},
      {"exactly 0.1 behind is on plan",
       {none, none, 0.4},
       fifth,
       kOnPlan,
       std::nullopt,
       0.4,
       false},
      {"not started, start passed", {}, kS + 1, kNotStartedLate, 1, 0, true},
      {"pct 0 is not a start", {none, none, 0.0}, kS + 1, kNotStartedLate, 1, 0, true},
      {"starts in 15 days", {}, kS - 15, kNotYet, std::nullopt, 0, false},
      {"starts in 14 days", {}, kS - 14, kStartsSoon, std::nullopt, 0, false},
      {"starts today", {}, kS, kStartsSoon, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CpmRow> rows = {planned("A", kS, f, 10)};
    ProgressMap progress;
    // A case with nothing recorded leaves the map empty and so takes the path of a missing entry.
    // A share of 0.0 still holds a value and is stored.
    if (c.progress.actual_start || c.progress.actual_finish || c.progress.pct) {
      progress["A"] = c.progress;
    }
    const std::vector<TrackStatus> st = tracking_status(rows, {}, progress, c.t, cal);
    // Stops the test here if the size is wrong, since the checks below index the first element.
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].status, c.status);
    EXPECT_EQ(st[0].delay, c.delay);
    EXPECT_DOUBLE_EQ(st[0].actual, c.actual);
    EXPECT_EQ(st[0].late, c.late);
    EXPECT_EQ(st[0].planned_finish, f);
  }
  // The share planned at the fifth working day of ten.
  const auto st = tracking_status({planned("A", kS, f, 10)}, {}, {}, fifth, cal);
  EXPECT_DOUBLE_EQ(st[0].expected, 0.5);
  // On the planned finish day the share is 1 directly, without counting working days.
  EXPECT_DOUBLE_EQ(tracking_status({planned("A", kS, f, 10)}, {}, {}, f, cal)[0].expected, 1);
}

// Only C has started. B is implied done through C, and A through B, although A's other successor D
// has not started.
TEST(TrackingStatus, DoneIsImpliedByStartedSuccessors) {
  const WorkCalendar cal = friday_only();
  const std::vector<CpmRow> rows = {planned("A", kS, kS + 2, 3), planned("B", kS + 3, kS + 5, 3),
                                    planned("C", kS + 6, kS + 8, 3),
                                    planned("D", kS + 9, kS + 11, 3)};
  // X is not a row, so its link is dropped.
  const std::vector<TrackLink> links = {{"A", "B"}, {"B", "C"}, {"X", "A"}, {"A", "D"}};
  ProgressMap progress;
  // A start date alone, with no share or finish, is enough to imply the rows before it.
  progress["C"] = ActualProgress{kS + 6, std::nullopt, std::nullopt};
  const auto st = tracking_status(rows, links, progress, kS + 7, cal);
  for (int i : {0, 1}) {  // two links and one link upstream of C
    EXPECT_TRUE(st[i].implied_done) << i;
    EXPECT_EQ(st[i].status, kImpliedDone) << i;
    EXPECT_DOUBLE_EQ(st[i].actual, 1) << i;
    EXPECT_FALSE(st[i].late) << i;
  }
  EXPECT_TRUE(st[2].started);
  // C has no successors, so its own start does not make it implied done.
  EXPECT_FALSE(st[2].implied_done);
  EXPECT_FALSE(st[3].implied_done);
}

// The walk from N0 stacks N0 to N99998 before it meets the started N99999, then hands the flag
// back row by row. A recursive walk would need a call frame for each of these rows.
TEST(TrackingStatus, LongChainsAndLoopsDoNotExhaustTheStack) {
  const WorkCalendar cal = friday_only();
  std::vector<CpmRow> rows;
  std::vector<TrackLink> links;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    rows.push_back(planned("N" + std::to_string(i), kS, kS, 1));
    if (i > 0) links.emplace_back("N" + std::to_string(i - 1), "N" + std::to_string(i));
  }
  // N99998 is settled by the start of N99999 without entering it, so this link is first followed
  // when N99999 is walked as a root, with N0 already done.
  links.emplace_back("N" + std::to_string(n - 1), "N0");  // a loop callers never pass
  ProgressMap progress;
  progress["N" + std::to_string(n - 1)] = ActualProgress{kS, std::nullopt, std::nullopt};
  const auto st = tracking_status(rows, links, progress, kS, cal);
  // The far end and the direct neighbour of the started row: the flag has to survive the whole way
  // back.
  EXPECT_TRUE(st[0].implied_done);
  EXPECT_TRUE(st[n - 2].implied_done);
}

TEST(TrackTemplate, UsesTheEffectiveLinksOfTheModel) {
  Template t;
  // Activities differ only in id and in whether they are cancelled.
  auto act = [](std::string id, bool cancelled = false) {
    Activity a;
    a.id = std::move(id);
    a.mask = "111111111";
    a.keep_until_phase = 10;
    a.cancelled = cancelled;
    return a;
  };
  // B is cancelled and has no row below. The plain link A -> B would therefore be dropped, and A
  // can be implied done only if the links around B are joined into A -> C.
  t.activities = {act("A"), act("B", true), act("C"), act("D")};
  t.relations = {Relation{"A", "B", RelKind::FS, 0, "111111111", RoofCond::Always, false},
                 Relation{"B", "C", RelKind::FS, 0, "111111111", RoofCond::Always, false},
                 Relation{"C", "D", RelKind::FS, 0, "111111111", RoofCond::RoofOnly, false}};
  const std::vector<CpmRow> rows = {planned("A", kS, kS, 1), planned("C", kS + 1, kS + 1, 1),
                                    planned("D", kS + 2, kS + 2, 1)};
  ProgressMap progress;
  progress["C"] = ActualProgress{kS + 1, std::nullopt, std::nullopt};
  // D has started, so C would be implied done if the link C -> D were wrongly kept; without this
  // entry the last check would prove nothing.
  progress["D"] = ActualProgress{kS + 2, std::nullopt, std::nullopt};
  const auto st = track_template(t, {1, 1, false}, rows, progress, kS + 3, friday_only());
  ASSERT_EQ(st.size(), 3u);
  EXPECT_TRUE(st[0].implied_done);   // through the bypass A -> C
  EXPECT_FALSE(st[1].implied_done);  // C -> D holds only on a roofed model
}

}  // namespace
}  // namespace orvel
