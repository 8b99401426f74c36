// Speed of the scheduling engine: a seed-sized template scheduled for one
// model, free networks of growing size, and a 20-year calendar build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <random>

#include "core/days.h"
#include "engine/calendar.h"
#include "engine/holidays.h"
#include "engine/model_schedule.h"
#include "engine/network.h"

namespace orvel {
namespace {

Day ymd(int y, int m, int d) { return *day_from_ymd(y, m, d); }

// Twenty years of rules with everything switched on, Friday-Saturday weekend.
HolidayRules twenty_years() {
  HolidayRules rules;
  rules.enabled_keys = {"NY", "ND", "LD", "EF", "EA", "HY", "IM"};
  const char* keys[] = {"NY", "ND", "LD", "EF", "EA", "HY", "IM", "XX"};
  for (int y = 2025; y < 2045; ++y) {
    rules.fixed.push_back(ymd(y, 1, 1));
    rules.fixed.push_back(ymd(y, 2, 25));
    for (int k = 0; k < 8; ++k) {
      rules.official.push_back({ymd(y, 1 + k, 10 + k), "Holiday", keys[k]});
    }
    // Ramadan moves about 11 days earlier each year.
    rules.ramadan.push_back({ymd(2025, 3, 1) + (y - 2025) * 354, 30});
    rules.emergency.push_back(ymd(y, 11, 3));
  }
  rules.ramadan_mode = ReductionMode::Quarter;
  rules.summer_mode = ReductionMode::Half;
  return rules;
}

Weekend fri_sat() {
  Weekend w{};
  w[5] = w[6] = true;
  return w;
}

WorkCalendar office_calendar() {
  WorkCalendar cal;
  cal.weekend = fri_sat();
  auto days = build_calendar(twenty_years(), cal.weekend);
  cal.holidays.insert(days->begin(), days->end());
  return cal;
}

std::string code(char letter, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%04d", letter, n);
  return buf;
}

// A template shaped like the company's: about 1,150 activities in a mostly
// sequential flow with parallel branches, about 1,400 links of all kinds,
// basement-only groups, roof-only work, scaled durations and a few
// cancelled activities; the footing codes are present.
Template seed_sized_template() {
  std::mt19937 rng(7);
  Template t;
  const int n = 1150;
  for (int i = 0; i < n; ++i) {
    Activity a;
    a.id = code('A', 1000 + i);
    if (i == 370) a.id = "A1370";
    a.name = "Activity " + a.id;
    a.kind = i == 0 ? "Mile" : i == n - 1 ? "FinMile" : "Task";
    a.wbs = "W" + std::to_string(i / 40);
    a.dur_default = i == 0 || i == n - 1 ? 0 : 1 + rng() % 12;
    a.mask = "111111111";
    if (i % 17 == 0) a.mask = "000111111";
    if (i % 23 == 0) a.mask = "111111000";
    if (i % 29 == 0) {
      a.roof_cond = ActRoofCond::RoofOnly;
      a.dur_by_roof = {2.0, 3.0, std::nullopt};
    }
    if (i % 7 == 0) a.dur_by_basement = std::array<double, 3>{3, 4, 6};
    a.scales_with_model = i % 3 == 0;
    a.keep_until_phase = 9;
    a.cancelled = i % 97 == 50;
    t.activities.push_back(std::move(a));
  }
  t.activities[390].id = "A1390";
  t.activities[410].id = "A1410";
  auto link = [&](int p, int s, RelKind kind, std::int64_t lag) {
    Relation r;
    r.pred = t.activities[p].id;
    r.succ = t.activities[s].id;
    r.kind = kind;
    r.lag = lag;
    r.mask = "111111111";
    r.roof_cond = (p + s) % 31 == 0 ? RoofCond::RoofOnly : RoofCond::Always;
    t.relations.push_back(std::move(r));
  };
  for (int i = 1; i < n; ++i) link(i - 1, i, RelKind::FS, 0);
  for (int k = 0; k < 250; ++k) {
    const int s = 2 + static_cast<int>(rng() % (n - 2));
    const int p = std::max(0, s - 1 - static_cast<int>(rng() % 30));
    link(p, s, static_cast<RelKind>(rng() % 4), static_cast<std::int64_t>(rng() % 5) - 1);
  }
  return t;
}

void BM_ScheduleSeedSizedTemplate(benchmark::State& state) {
  const Template t = seed_sized_template();
  const WorkCalendar cal = office_calendar();
  const VillaModel model{4, "Half basement, 2 floors", BasementKind::Half,
                         2, RoofKind::Stair,           true};
  const ModelSelection sel = select_model(model, 1);
  const double scale = duration_scale(model, {});
  const ManualDurations manual = {{"A1100", 4.0}, {"A1200", 2.5}};
  // Start and footing dates both given: two full passes.
  const ProjectDates dates{ymd(2026, 1, 4), std::nullopt, ymd(2026, 3, 1)};
  for (auto _ : state) {
    auto s = schedule_model(t, model, sel, scale, manual, cal, dates);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["activities"] = static_cast<double>(t.activities.size());
  state.counters["relations"] = static_cast<double>(t.relations.size());
}
BENCHMARK(BM_ScheduleSeedSizedTemplate)->Unit(benchmark::kMillisecond);

// n activities and 2n links of all four kinds with lags, acyclic by
// construction (links run from lower to higher positions), some not-before
// dates and finish milestones.
struct Network {
  std::vector<NetActivity> activities;
  std::vector<NetLink> links;
};

Network free_network(int n) {
  std::mt19937 rng(11);
  Network net;
  net.activities.reserve(n);
  const Day start = ymd(2026, 1, 4);
  for (int i = 0; i < n; ++i) {
    NetActivity a;
    a.id = "N" + std::to_string(i);
    a.dur = 1 + rng() % 10;
    a.act_type = i % 500 == 499 ? ActType::finish_ms : ActType::task;
    if (i % 1000 == 0) a.cons_start = start + static_cast<Day>(rng() % 400);
    net.activities.push_back(std::move(a));
  }
  net.links.reserve(2 * static_cast<std::size_t>(n));
  for (int i = 1; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int p = std::max(0, i - 1 - static_cast<int>(rng() % 20));
      net.links.push_back({net.activities[p].id, net.activities[i].id,
                           static_cast<RelKind>(rng() % 4),
                           static_cast<std::int64_t>(rng() % 7) - 2});
    }
  }
  return net;
}

// Free networks scheduled over and over. Left to itself, the allocator hands
// a schedule of 100k activities (its arrays under its 32 MiB mapping
// ceiling) the heap pages the call before freed, while one of 1M (its rows
// alone 120 MB) always gets fresh pages that the system must clear first.
// With FRESH_MEMORY every size starts on fresh pages, as the first schedule
// in a process does: the heap's free pages are given back before each call,
// outside the timing.
void schedule_free_network(benchmark::State& state, bool fresh_memory) {
  const Network net = free_network(static_cast<int>(state.range(0)));
  const WorkCalendar cal = office_calendar();
  for (auto _ : state) {
    if (fresh_memory) {
      state.PauseTiming();
      malloc_trim(0);
      state.ResumeTiming();
    }
    auto s = schedule_network(net.activities, net.links, cal, ymd(2026, 1, 4), std::nullopt);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
    if (s) state.counters["duration"] = static_cast<double>(s->duration);
  }
  state.counters["links"] = static_cast<double>(net.links.size());
  state.SetComplexityN(state.range(0));
}
// 10k, 100k and 1M activities, to show the growth with size.
void network_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}
// Calls one after another, the allocator left to itself.
void BM_ScheduleFreeNetwork(benchmark::State& state) { schedule_free_network(state, false); }
BENCHMARK(BM_ScheduleFreeNetwork)->Apply(network_sizes);
void BM_ScheduleFreeNetworkFreshMemory(benchmark::State& state) {
  schedule_free_network(state, true);
}
BENCHMARK(BM_ScheduleFreeNetworkFreshMemory)->Apply(network_sizes);

// The same with memory the process has touched before: freed memory stays in
// the heap, so the figures show the engine's own cost without the system
// clearing the pages it hands out. Registered last: the allocator setting
// stays.
void BM_ScheduleFreeNetworkWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  schedule_free_network(state, false);
}

// Rules to a WorkCalendar: build_calendar plus the holiday set.
void BM_BuildTwentyYearCalendar(benchmark::State& state) {
  const HolidayRules rules = twenty_years();
  for (auto _ : state) {
    WorkCalendar cal;
    cal.weekend = fri_sat();
    auto days = build_calendar(rules, cal.weekend);
    cal.holidays.insert(days->begin(), days->end());
    benchmark::DoNotOptimize(cal);
  }
}
BENCHMARK(BM_BuildTwentyYearCalendar)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ScheduleFreeNetworkWarmHeap)->Apply(network_sizes);

}  // namespace
}  // namespace orvel
