/*
 * Checks schedule_network in two ways: small networks with dates worked out by hand, and random
 * networks compared with a second, simpler scheduler. The hand-made cases mostly go through run(),
 * which fixes the start at kMon and takes only Fridays off. reference_schedule repeats the whole
 * calculation, from ids to dates, so a change of scheduling rules has to be made in both places.
 * The random test then compares the error text, or the totals and every row, of the two results.
 */
#include "engine/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
#include <random>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::friday_only;
using test::ymd;

// Despite its name this also builds milestones, through type; not_before becomes cons_start.
NetActivity task(std::string id, std::int64_t dur, ActType type = ActType::task,
                 std::optional<Day> not_before = std::nullopt) {
  return NetActivity{std::move(id), dur, type, not_before};
}

NetLink link(std::string pred, std::string succ, RelKind kind = RelKind::FS, std::int64_t lag = 0) {
  return NetLink{std::move(pred), std::move(succ), kind, lag};
}

const Day kMon = ymd(2025, 6, 2);  // offsets: 1 Mon .. 4 Thu, 5 Sat, 6 Sun, 7 Mon

// A failure is recorded here and the caller goes on with an empty result. The error text is read
// only when the check fails, so a successful result is never asked for one.
ScheduleResult run(const std::vector<NetActivity>& acts, const std::vector<NetLink>& links,
                   std::optional<Day> target = std::nullopt) {
  auto r = schedule_network(acts, links, friday_only(), kMon, target);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(ScheduleResult{});
}

TEST(ScheduleNetwork, DurationsAndMilestoneDates) {
  // A fills working days 1 to 3 and ends on Wednesday. The finish milestone M sits on that same
  // day, offset 3, while N and S sit on the next working day, offset 4, a Thursday.
  ScheduleResult r = run({task("A", 3), task("M", 5, ActType::finish_ms), task("N", -2),
                          task("S", 4, ActType::start_ms)},
                         {link("A", "M"), link("A", "N"), link("A", "S")});
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0].finish, kMon + 2);
  // A finish milestone with a typed duration lasts 0 and sits on its early finish.
  EXPECT_EQ(r.rows[1].dur, 0);
  EXPECT_EQ(r.rows[1].start, kMon + 2);
  EXPECT_EQ(r.rows[1].finish, kMon + 2);
  EXPECT_EQ(r.rows[1].late_finish, kMon + 2);
  // A negative duration is 0; other zero-length rows sit on their start.
  EXPECT_EQ(r.rows[2].dur, 0);
  EXPECT_EQ(r.rows[2].start, kMon + 3);
  EXPECT_EQ(r.rows[2].finish, kMon + 3);
  EXPECT_EQ(r.rows[3].start, kMon + 3);
  // The project finish is the latest finish among the rows, so N and S move it to Thursday
  // although the work ends on Wednesday.
  EXPECT_EQ(r.finish, kMon + 3);
}

TEST(ScheduleNetwork, NotBeforeDates) {
  const Day fri = kMon + 4;
  // Only dates later than the start day hold anything back: A's equals the start and B's lies
  // before it, so both begin on Monday.
  ScheduleResult r = run({task("A", 2, ActType::task, kMon), task("B", 2, ActType::task, kMon - 9),
                          task("C", 1, ActType::task, fri)},
                         {});
  EXPECT_EQ(r.rows[0].start, kMon);
  EXPECT_EQ(r.rows[1].start, kMon);
  // The four working days Monday to Thursday lie before the Friday, so C starts after offset 4 and
  // is dated on offset 5, Saturday.
  EXPECT_EQ(r.rows[2].es, 4);
  EXPECT_EQ(r.rows[2].start, fri + 1);  // held to the Saturday after the Friday
}

TEST(ScheduleNetwork, UnknownIdsAndLinkCount) {
  ScheduleResult r = run({task("A", 2), task("B", 2)},
                         {link("A", "B", RelKind::SS, 1), link("A", "ghost"), link("ghost", "B")});
  // A link with an unknown id at either end is dropped and not counted. The SS link left over puts
  // B at A's start 0 plus the lag of 1.
  EXPECT_EQ(r.links, 1u);
  EXPECT_EQ(r.rows[1].es, 1);
}

TEST(ScheduleNetwork, TargetDayGivesFloatAgainstIt) {
  // A (3 days) finishes on Wednesday.
  ScheduleResult on_finish = run({task("A", 3)}, {}, kMon + 2);
  // Work must be done before the target day begins: a Wednesday target leaves only Monday and
  // Tuesday, so the float is 2 - 3 = -1. A Thursday target leaves three days and a float of 0.
  EXPECT_EQ(on_finish.rows[0].tf, -1);
  ScheduleResult day_after = run({task("A", 3)}, {}, kMon + 3);
  EXPECT_EQ(day_after.rows[0].tf, 0);
}

TEST(ScheduleNetwork, LoopsAndEmptyNetworks) {
  auto loop = schedule_network({task("P1", 1), task("P2", 1), task("P3", 1)},
                               {link("P2", "P3"), link("P3", "P2"), link("P1", "P2")},
                               friday_only(), kMon, std::nullopt);
  // P1 leads into the loop but waits for nothing, so it is not named.
  EXPECT_EQ(loop.error(), R"(relation loop involving ["P2", "P3"])");

  ScheduleResult empty = run({}, {});
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.duration, 0);
  EXPECT_EQ(empty.finish, kMon);
}

TEST(ScheduleNetwork, BadInputGivesAClearError) {
  WorkCalendar all_off;
  all_off.weekend.fill(true);
  EXPECT_EQ(schedule_network({task("A", 1)}, {}, all_off, kMon, std::nullopt).error(),
            "التقويم لا يحتوي على أي يوم عمل في الأسبوع");
  auto dur =
      schedule_network({task("A", 1'000'000'000'000)}, {}, friday_only(), kMon, std::nullopt);
  EXPECT_TRUE(dur.error().starts_with("مدة النشاط A خارج الحدود المقبولة")) << dur.error();
  auto lag = schedule_network({task("A", 1), task("B", 1)},
                              {link("A", "B", RelKind::FS, 1'000'000'000'000)}, friday_only(), kMon,
                              std::nullopt);
  EXPECT_TRUE(lag.error().starts_with("الفاصل الزمني للعلاقة A → B")) << lag.error();
  // The first day past the supported range. A not-before date is checked only when it is later
  // than the start, so an early one would not fail here.
  auto nb = schedule_network({task("A", 1, ActType::task, kLastSupportedDay + 1)}, {},
                             friday_only(), kMon, std::nullopt);
  EXPECT_TRUE(nb.error().starts_with("التاريخ خارج النطاق المدعوم")) << nb.error();
  // The target has to be range-checked before any arithmetic, since the day before the smallest
  // Day cannot be represented.
  auto target =
      schedule_network({task("A", 1)}, {}, friday_only(), kMon, std::numeric_limits<Day>::min());
  EXPECT_TRUE(target.error().starts_with("التاريخ خارج النطاق المدعوم")) << target.error();
}

// The schedule worked out the plain way: ids through a std::map (a repeated
// id names its later activity), one relaxation per link in a Kahn order, and
// every date stepped out with add_working_days.
Result<ScheduleResult> reference_schedule(const std::vector<NetActivity>& acts,
                                          const std::vector<NetLink>& links,
                                          const WorkCalendar& cal, Day start,
                                          std::optional<Day> target) {
  const std::size_t n = acts.size();
  std::map<std::string, std::size_t> node;
  for (std::size_t i = 0; i < n; ++i) node[acts[i].id] = i;
  struct Edge {
    std::size_t p, s;
    RelKind kind;
    std::int64_t lag;
  };
  std::vector<Edge> edges;
  for (const NetLink& l : links) {
    // Tested with contains first, because operator[] would add the unknown id with index 0 and tie
    // the link to the first activity.
    if (!node.contains(l.pred) || !node.contains(l.succ)) continue;
    edges.push_back({node[l.pred], node[l.succ], l.kind, l.lag});
  }
  std::vector<std::int64_t> dur(n), es(n, 0), ef(n), lf(n), ls(n);
  for (std::size_t i = 0; i < n; ++i) {
    dur[i] = acts[i].act_type == ActType::task && acts[i].dur > 0 ? acts[i].dur : 0;
    const auto& c = acts[i].cons_start;
    // Counts working days from the start through the day before the constraint, which is the
    // number of days that must pass first.
    if (c && *c > start) es[i] = working_days(cal, start, *c - 1);
  }
  std::vector<std::vector<std::size_t>> in(n), out(n);
  std::vector<std::size_t> waiting(n, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    in[edges[e].s].push_back(e);
    out[edges[e].p].push_back(e);
    // Counts links, not distinct predecessors, so parallel links between one pair are each counted
    // here and released one by one below.
    ++waiting[edges[e].s];
  }
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (waiting[i] == 0) ready.push_back(i);
  }
  std::vector<std::size_t> order;
  while (!ready.empty()) {
    const std::size_t i = ready.front();
    ready.pop_front();
    order.push_back(i);
    for (std::size_t e : out[i]) {
      if (--waiting[edges[e].s] == 0) ready.push_back(edges[e].s);
    }
  }
  if (order.size() < n) {
    std::vector<std::string_view> left;
    for (std::size_t i = 0; i < n; ++i) {
      // Names what the ordering could not reach, in activity order: the loops and everything
      // behind them.
      if (waiting[i] > 0) left.push_back(acts[i].id);
    }
    return fail(loop_message(left));
  }
  std::int64_t duration = 0;
  for (std::size_t i : order) {
    for (std::size_t e : in[i]) {
      const Edge& x = edges[e];
      const std::int64_t from = x.kind == RelKind::FS || x.kind == RelKind::FF ? ef[x.p] : es[x.p];
      // FF and SF bind the successor's finish, so its duration is taken off to get a start. For FF
      // with lag 1, a predecessor finish of 5 and a duration of 2, the start is at least 5 + 1 - 2
      // = 4.
      const std::int64_t to_start = x.kind == RelKind::FF || x.kind == RelKind::SF ? dur[i] : 0;
      // Taking the maximum keeps the floor set earlier, 0 or the not-before offset, even when a
      // negative lag points before it.
      es[i] = std::max(es[i], from + x.lag - to_start);
    }
    ef[i] = es[i] + dur[i];
    duration = std::max(duration, ef[i]);
  }
  const std::int64_t finish_offset = target ? working_days(cal, start, *target - 1) : duration;
  // Walking the order backwards means every successor has its late dates before they are read.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::size_t i = *it;
    lf[i] = finish_offset;
    for (std::size_t e : out[i]) {
      const Edge& x = edges[e];
      const std::int64_t to = x.kind == RelKind::FS || x.kind == RelKind::SS ? ls[x.s] : lf[x.s];
      // SS and SF bind this activity's start, so its duration is added to get a finish. For SS
      // with lag 1, a successor late start of 6 and a duration of 3, the late finish is at most 6
      // - 1 + 3 = 8.
      const std::int64_t from_start = x.kind == RelKind::SS || x.kind == RelKind::SF ? dur[i] : 0;
      lf[i] = std::min(lf[i], to - x.lag + from_start);
    }
    ls[i] = lf[i] - dur[i];
  }
  // Offset 1 is the first working day on or after the start.
  auto date = [&](std::int64_t k) { return add_working_days(cal, start - 1, k).value(); };
  ScheduleResult r;
  r.duration = duration;
  r.finish_offset = finish_offset;
  r.links = edges.size();
  r.finish = start;
  for (std::size_t i = 0; i < n; ++i) {
    CpmRow row{acts[i].id, dur[i], es[i], ef[i], lf[i], ls[i], lf[i] - ef[i]};
    if (dur[i] > 0) {
      row.start = date(es[i] + 1);
      row.finish = date(ef[i]);
      row.late_start = date(ls[i] + 1);
      row.late_finish = date(lf[i]);
    } else if (acts[i].act_type == ActType::finish_ms) {
      // Offset 0 would fall before the project, so a finish milestone with nothing before it is
      // moved up to the first working day.
      row.start = row.finish = date(std::max<std::int64_t>(ef[i], 1));
      row.late_start = row.late_finish = date(std::max<std::int64_t>(lf[i], 1));
    } else {
      row.start = row.finish = date(es[i] + 1);
      row.late_start = row.late_finish = date(ls[i] + 1);
    }
    row.critical = row.tf < 1;
    if (i == 0 || row.finish > r.finish) r.finish = row.finish;
    r.rows.push_back(std::move(row));
  }
  return r;
}

// Random networks of every shape the scheduler meets: links of all kinds
// with negative and positive lags, ids typed twice, links to unknown ids,
// milestones, not-before dates, a target day, and now and then a loop; links
// listed in any order, by successor, or by successor up to a point, running
// forward or backward.
TEST(ScheduleNetwork, AgreesRowForRowWithAPlainReference) {
  // The fixed seed makes a failing round repeat on the next run, and the trace names it.
  std::mt19937 rng(2024);
  // kMon + 11 is itself a Friday, so one of the listed days coincides with the weekly day off.
  const WorkCalendar cal = friday_only({kMon + 10, kMon + 11, kMon + 40});
  // Returns 0 to below - 1; below must not be 0, which is why the repeated-id draw tests i > 0
  // first.
  auto pick = [&](std::uint32_t below) { return static_cast<std::int64_t>(rng() % below); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The last ten rounds can exceed the 1024 ids that schedule_network places in one run.
    const int n = 1 + static_cast<int>(pick(round < 30 ? 60 : 3000));
    std::vector<NetActivity> acts;
    for (int i = 0; i < n; ++i) {
      // Ids of every length the hash reads, now and then one typed twice.
      std::string id = std::string(static_cast<std::size_t>(pick(14)), 'x') + std::to_string(i);
      if (i > 0 && pick(50) == 0) id = acts[static_cast<std::size_t>(pick(i))].id;
      const auto type = static_cast<ActType>(pick(10) < 8 ? 0 : 1 + pick(2));
      std::optional<Day> not_before;
      if (pick(8) == 0) not_before = kMon + static_cast<Day>(pick(60)) - 20;
      acts.push_back(task(std::move(id), pick(12) - 1, type, not_before));
    }
    std::vector<NetLink> links;
    const bool with_loop = round % 5 == 4;
    std::vector<std::int64_t> succ_at;
    for (int k = 0; k < 2 * n; ++k) {
      const std::int64_t s = pick(static_cast<std::uint32_t>(n));
      // The predecessor has a smaller index, which alone would rule out loops. A repeated id
      // stands for its later activity, though, so a loop can arise in any round, and the test
      // compares outcomes instead of predicting them.
      const std::int64_t p = std::max<std::int64_t>(0, s - 1 - pick(25));
      if (with_loop && k == n) {
        links.push_back(
            link(acts[static_cast<std::size_t>(s)].id, acts[static_cast<std::size_t>(p)].id));
        succ_at.push_back(p);
      } else if (p == s) {
        // Skips both lists, since succ_at must stay parallel to links for the sort below.
        continue;
      }
      std::string pred = acts[static_cast<std::size_t>(p)].id;
      if (pick(40) == 0) pred = "ghost" + std::to_string(k);
      links.push_back(link(pred, acts[static_cast<std::size_t>(s)].id,
                           static_cast<RelKind>(pick(4)), pick(9) - 3));
      succ_at.push_back(s);
    }
    if (round % 4 == 1 || round % 4 == 3) {
      // By successor; on every fourth round only the first two thirds, the
      // rest in any order after them.
      std::vector<std::size_t> by_succ(links.size());
      std::iota(by_succ.begin(), by_succ.end(), 0);
      // Sorts indices so that links and succ_at stay matched; the stable sort keeps the links of
      // one successor in their drawn order.
      std::stable_sort(by_succ.begin(), by_succ.end(),
                       [&](std::size_t a, std::size_t b) { return succ_at[a] < succ_at[b]; });
      if (round % 4 == 3)
        std::shuffle(by_succ.begin() + 2 * by_succ.size() / 3, by_succ.end(), rng);
      std::vector<NetLink> sorted;
      for (std::size_t k : by_succ) sorted.push_back(links[k]);
      links = std::move(sorted);
    }
    // Links refer to ids, so they survive the reversal. Predecessors now mostly come after their
    // successors, and a repeated id stands for a different activity.
    if (round % 4 == 2) std::reverse(acts.begin(), acts.end());
    std::optional<Day> target;
    // The target may fall well before the natural finish, which covers negative float.
    if (round % 3 == 1) target = kMon + static_cast<Day>(pick(400));
    auto got = schedule_network(acts, links, cal, kMon, target);
    auto want = reference_schedule(acts, links, cal, kMon, target);
    // If only one side succeeded, this prints the error of the other.
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error() : got.error());
    if (!want) {
      EXPECT_EQ(got.error(), want.error());
      continue;
    }
    EXPECT_EQ(got->duration, want->duration);
    EXPECT_EQ(got->finish_offset, want->finish_offset);
    EXPECT_EQ(got->finish, want->finish);
    EXPECT_EQ(got->links, want->links);
    ASSERT_EQ(got->rows.size(), want->rows.size());
    for (std::size_t i = 0; i < want->rows.size(); ++i) {
      const CpmRow& g = got->rows[i];
      const CpmRow& w = want->rows[i];
      // Stops the test at the first differing row; the dates are compared separately, so the
      // output tells wrong offsets from wrong dates.
      ASSERT_EQ(std::tie(g.act_id, g.dur, g.es, g.ef, g.lf, g.ls, g.tf, g.critical),
                std::tie(w.act_id, w.dur, w.es, w.ef, w.lf, w.ls, w.tf, w.critical))
          << "row " << i;
      ASSERT_EQ(std::tie(g.start, g.finish, g.late_start, g.late_finish),
                std::tie(w.start, w.finish, w.late_start, w.late_finish))
          << "row " << i;
    }
  }
}

}  // namespace
}  // namespace orvel
