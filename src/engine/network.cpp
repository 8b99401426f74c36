#include "engine/network.h"

#include <algorithm>
#include <string_view>

#include "core/big_buffer.h"

namespace orvel {

Result<ScheduleResult> schedule_network(const std::vector<NetActivity>& activities,
                                        const std::vector<NetLink>& links,
                                        const WorkCalendar& calendar, Day start,
                                        std::optional<Day> target) {
  ORVEL_TRY(check_calendar(calendar));
  ORVEL_TRY(check_day(start));
  if (target) ORVEL_TRY(check_day(*target));

  // One pass over the activities: the working records, and each run of ids
  // placed in the id table while its text is still in the cache.
  const std::size_t n = activities.size();
  std::vector<std::string_view> ids;
  std::vector<std::int64_t> durations;
  std::vector<RowRule> rules;
  reserve_big(ids, n);
  reserve_big(durations, n);
  ids.resize(n);
  durations.resize(n);
  rules.resize(n);
  std::vector<std::pair<std::uint32_t, Day>> not_before;  // later than the start day
  NodeIds node_of(n);
  constexpr std::size_t kRun = 1024;
  for (std::size_t first = 0; first < n; first += kRun) {
    const std::size_t last = std::min(n, first + kRun);
    for (std::size_t i = first; i < last; ++i) {
      const NetActivity& a = activities[i];
      ids[i] = a.id;
      const std::int64_t d = a.act_type == ActType::task && a.dur > 0 ? a.dur : 0;
      if (d > kMaxWorkingDays) ORVEL_TRY(check_duration(a.id, d));
      durations[i] = d;
      rules[i] = d > 0                              ? RowRule::General
                 : a.act_type == ActType::finish_ms ? RowRule::FinishMilestone
                                                    : RowRule::StartMilestone;
      if (a.cons_start && *a.cons_start > start) {
        ORVEL_TRY(check_day(*a.cons_start));
        not_before.emplace_back(static_cast<std::uint32_t>(i), *a.cons_start);
      }
    }
    node_of.place(ids, first, last);
  }

  // A not-before date c holds the activity to the first working day on or
  // after c: its offset is the number of working days from the start day to
  // c - 1, read off a working-day index by binary search.
  std::vector<MinStart> min_starts;
  if (!not_before.empty()) {
    Day latest = start;
    for (const auto& [i, c] : not_before) latest = std::max(latest, c);
    const WorkdayIndex index =
        build_workday_index(calendar, start - 1, static_cast<std::size_t>(latest - start), 0);
    min_starts.reserve(not_before.size());
    for (const auto& [i, c] : not_before) {
      min_starts.push_back(
          MinStart{i, std::upper_bound(index.forward.begin(), index.forward.end(), c - 1) -
                          index.forward.begin()});
    }
  }

  std::optional<std::int64_t> fixed_finish;
  if (target) fixed_finish = target_offset(calendar, start, *target);

  // The id table and the links are released as soon as they are done with,
  // so that the largest allocations can reuse their memory.
  std::size_t link_count = 0;
  std::expected<CpmResult, std::vector<std::size_t>> cpm;
  {
    LinkGrouper grouper(n, links.size());
    ORVEL_TRY(append_links(
        node_of, std::span(links),
        [](const NetLink& l) {
          return LinkFields{l.pred, l.succ, l.kind, l.lag};
        },
        grouper));
    node_of = NodeIds(0);
    link_count = grouper.size();
    cpm = compute_cpm(durations, min_starts, std::move(grouper).finish(), fixed_finish);
  }
  if (!cpm) return fail(cycle_message(ids, cpm.error()));
  return build_schedule(ids, durations, rules, *cpm, calendar, start, link_count);
}

}  // namespace orvel
