/*
 * Checks the critical-path pass, the loop message and the dating of rows on small networks whose
 * offsets can be worked out by hand. Most networks go through a helper that turns an expected
 * result into a plain one, and early and late offsets are then compared node by node. The loop
 * test calls the computation directly, because there the failure is the result wanted, and passes
 * its node list on to the message. The dating test feeds computed offsets and one rule per node
 * into the schedule builder.
 */
#include "engine/cpm.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvel {
namespace {

// Field order matters, since expectations are brace lists: {1, 2, 3, 2} means es 1, ef 2, lf 3, ls
// 2.
struct Offsets {
  std::int64_t es, ef, lf, ls;
};

CpmResult run(std::vector<std::int64_t> dur, std::vector<CpmLink> links,
              std::optional<std::int64_t> fixed = std::nullopt,
              std::vector<std::int64_t> min_starts = {}) {
  // Passing a vector of CpmLink selects the overload with one minimum start per node; the other
  // needs LinkGroups. A failed run is recorded without stopping the test, and the caller then gets
  // a result with empty vectors.
  auto r = compute_cpm(dur, min_starts, links, fixed);
  EXPECT_TRUE(r.has_value());
  return r.value_or(CpmResult{});
}

Offsets node(const CpmResult& r, std::size_t i) { return {r.es[i], r.ef[i], r.lf[i], r.ls[i]}; }

void expect_offsets(const CpmResult& r, std::size_t i, Offsets want) {
  Offsets got = node(r, i);
  EXPECT_EQ(got.es, want.es) << "node " << i;
  EXPECT_EQ(got.ef, want.ef) << "node " << i;
  EXPECT_EQ(got.lf, want.lf) << "node " << i;
  EXPECT_EQ(got.ls, want.ls) << "node " << i;
}

TEST(ComputeCpm, LinkKindsAndLags) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> dur;
    std::vector<CpmLink> links;
    Offsets b;
    std::int64_t duration;
  };
  // Only node 1 is compared. For SF, its finish must reach es 0 + lag 4 = 4, so with duration 2 it
  // starts at 2. For FF, 2 - 5 = -3 becomes 0.
  const Case cases[] = {
      {"FS lag 2", {3, 4}, {{0, 1, 2, RelKind::FS}}, {5, 9, 9, 5}, 9},
      {"FS lag -5 is raised to 0", {3, 4}, {{0, 1, -5, RelKind::FS}}, {0, 4, 4, 0}, 4},
      {"FF raised to 0", {2, 5}, {{0, 1, 0, RelKind::FF}}, {0, 5, 5, 0}, 5},
      {"SS lag 1", {3, 1}, {{0, 1, 1, RelKind::SS}}, {1, 2, 3, 2}, 3},
      {"SF", {3, 2}, {{0, 1, 4, RelKind::SF}}, {2, 4, 4, 2}, 4},
      {"twice the same link",
       {3, 4},
       {{0, 1, 2, RelKind::FS}, {0, 1, 2, RelKind::FS}},
       {5, 9, 9, 5},
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpmResult r = run(c.dur, c.links);
    expect_offsets(r, 1, c.b);
    EXPECT_EQ(r.duration, c.duration);
    EXPECT_EQ(r.finish_offset, c.duration);
  }
}

TEST(ComputeCpm, BackwardPassByKind) {
  // A (3) drives B (1) by SS 1: B has one day of float, A none.
  CpmResult r = run({3, 1}, {{0, 1, 1, RelKind::SS}});
  // The SS link alone would let A finish as late as ls(B) - 1 + 3 = 4; the network's finish of 3
  // is the tighter bound.
  expect_offsets(r, 0, {0, 3, 3, 0});
  EXPECT_EQ(r.lf[1] - r.ef[1], 1);
  // A (2) -FF 1-> B (4) and A -SF 6-> C (1): the SF link fixes A's late finish
  // at lf(C) - 6 + dur(A) = 2, below FF's lf(B) - 1 = 5.
  r = run({2, 4, 1}, {{0, 1, 1, RelKind::FF}, {0, 2, 6, RelKind::SF}});
  expect_offsets(r, 0, {0, 2, 2, 0});
  // FF asks B to finish at 2 + 1 = 3 or later, which 0 + 4 already meets. B has no successor, so
  // its late finish is the duration 6, set by C.
  expect_offsets(r, 1, {0, 4, 6, 2});
  expect_offsets(r, 2, {5, 6, 6, 5});
}

TEST(ComputeCpm, FixedFinishAndMinimumStarts) {
  CpmResult r = run({5, 4}, {{0, 1, 0, RelKind::FS}}, 6);
  EXPECT_EQ(r.duration, 9);
  EXPECT_EQ(r.finish_offset, 6);
  // The fixed finish 6 replaces the duration 9 as the last late finish, and the shortfall of 3
  // passes back unchanged: lf(A) = 6 - 4 = 2 against ef(A) = 5.
  EXPECT_EQ(r.lf[1] - r.ef[1], -3);
  EXPECT_EQ(r.lf[0] - r.ef[0], -3);
  // A minimum start holds a node back; a negative one counts as none.
  r = run({2, 2}, {}, std::nullopt, {-4, 7});
  EXPECT_EQ(r.es[0], 0);
  EXPECT_EQ(r.es[1], 7);
  // Late finishes never pass the cap.
  r = run({1}, {}, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.lf[0], kLateFinishCap);
}

TEST(ComputeCpm, EmptyNetwork) {
  CpmResult r = run({}, {});
  EXPECT_EQ(r.duration, 0);
  EXPECT_EQ(r.finish_offset, 0);
  EXPECT_EQ(run({}, {}, 12).finish_offset, 12);
}

TEST(ComputeCpm, CycleListHoldsTheLoopAndWhatFollows) {
  const std::vector<std::int64_t> dur = {1, 1, 1, 1};
  const std::vector<CpmLink> links = {
      {0, 1, 0, RelKind::FS}, {1, 0, 0, RelKind::FS}, {1, 2, 0, RelKind::FS}};
  auto r = compute_cpm(dur, {}, links, std::nullopt);
  ASSERT_FALSE(r.has_value());
  // Node 2 is not on the loop but waits for node 1, so it is listed too; node 3 has no links and
  // stays out.
  EXPECT_EQ(r.error(), (std::vector<std::size_t>{0, 1, 2}));
  const std::string_view ids[] = {"A1", "B2", "C3", "D4"};
  EXPECT_EQ(cycle_message(ids, r.error()), R"(relation loop involving ["A1", "B2", "C3"])");
}

TEST(ComputeCpm, AbsurdValuesAreClippedNotOverflowed) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  CpmResult r = run({big, big, 3}, {{0, 1, big, RelKind::FS}, {1, 2, -big, RelKind::SF}});
  EXPECT_EQ(r.ef[0], kMaxWorkingDays);
  // The clipped duration plus the clipped lag: 10,000,000 + 10,000,000.
  EXPECT_EQ(r.es[1], 2 * kMaxWorkingDays);
}

TEST(LoopMessage, NamesTenIdsAtMostAndEscapes) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("A" + std::to_string(1000 + i));
  // Views are taken only once the names are complete, as a growing vector moves its strings and
  // would leave earlier views dangling.
  std::vector<std::string_view> ids(names.begin(), names.end());
  EXPECT_EQ(loop_message(ids),
            R"(relation loop involving ["A1000", "A1001", "A1002", "A1003", "A1004", )"
            R"("A1005", "A1006", "A1007", "A1008", "A1009"])");
  const std::string_view odd[] = {"a\"b", "c\\d", "e\nf", "نشاط"};
  EXPECT_EQ(loop_message(odd),
            "relation loop involving [\"a\\\"b\", \"c\\\\d\", \"e\\nf\", \"نشاط\"]");
}

TEST(BuildSchedule, DatesRowsThroughTheIndex) {
  WorkCalendar cal;
  cal.weekend[5] = true;    // Friday
  const Day start = 45810;  // 2025-06-02, a Monday
  const std::string_view ids[] = {"S", "M", "F", "T"};
  const std::int64_t dur[] = {0, 5, 0, 0};
  const RowRule rules[] = {RowRule::StartMilestone, RowRule::General, RowRule::FinishMilestone,
                           RowRule::ModelFinish};
  // Ids, durations, rules and offsets are matched by node number, so the durations here must
  // repeat those in dur.
  CpmResult cpm =
      run({0, 5, 0, 0}, {{0, 1, 0, RelKind::FS}, {1, 2, 0, RelKind::FS}, {1, 3, 0, RelKind::FS}});
  auto r = build_schedule(ids, dur, rules, cpm, cal, start, 3);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& rows = r->rows;
  EXPECT_EQ(rows[0].start, start);
  EXPECT_EQ(rows[0].finish, start);
  // Five working days from Monday skip Friday: Mon..Thu, Sat.
  EXPECT_EQ(rows[1].start, start);
  EXPECT_EQ(rows[1].finish, start + 5);
  EXPECT_TRUE(rows[1].critical);
  EXPECT_EQ(rows[2].start, start + 5);
  EXPECT_EQ(rows[2].late_finish, start + 5);
  // The template's finish is dated on its early finish, its late dates on
  // the working day after.
  EXPECT_EQ(rows[3].finish, start + 5);
  // T has ls 5, so its late start is working day 6: Saturday is the fifth, Sunday the sixth.
  EXPECT_EQ(rows[3].late_start, start + 6);
  EXPECT_EQ(r->finish, start + 5);
  EXPECT_EQ(r->links, 3u);

  // Offsets whose dates leave the supported range are refused.
  CpmResult far = run({kMaxWorkingDays}, {});
  const std::string_view one[] = {"X"};
  const std::int64_t far_dur[] = {kMaxWorkingDays};
  const RowRule general[] = {RowRule::General};
  // The finish lies 10,000,000 working days on, while only about 100 calendar days remain in the
  // range.
  auto beyond = build_schedule(one, far_dur, general, far, cal, kLastSupportedDay - 100, 0);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error(), "الجدول يتجاوز النطاق المدعوم للتواريخ");
}

}  // namespace
}  // namespace orvel
