/*
 * Grades each schedule row at a data date by setting recorded progress against planned dates.
 * Links are first turned into successor lists by row index, then rows with progress are marked as
 * started, and implied_done carries that mark back along the links. The grading loop needs both
 * marks complete, because it derives the shares, the status text, the delay and the late flag from
 * them. track_template feeds the same grading with links taken from a template.
 */
#include "engine/tracking.h"

#include <algorithm>
#include <limits>

#include "engine/model_schedule.h"

namespace orvel {
namespace {

// a - b, saturated, so that day numbers far outside any calendar cannot
// overflow the delay.
std::int64_t days_between(Day a, Day b) {
  std::int64_t d = 0;
  // The builtin returns true when the exact difference does not fit; the sign of the true result
  // then follows from comparing a and b.
  if (__builtin_sub_overflow(a, b, &d)) {
    return a > b ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

// implied_done of every row: some successor started or is implied done.
// Walked depth first with an explicit stack, so long chains cannot exhaust
// the call stack; a link back into a row still being walked (only possible
// on a loop) counts as not done.
std::vector<char> implied_done(const std::vector<std::vector<std::uint32_t>>& succ,
                               const std::vector<char>& started) {
  // kOpen rows are on the stack and their answer may still change; the flag of a kDone row is
  // final.
  enum : char { kNew, kOpen, kDone };
  const std::size_t n = succ.size();
  std::vector<char> state(n, kNew), implied(n, 0);
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (state[root] != kNew) continue;
    state[root] = kOpen;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (implied[node] || next == succ[node].size()) {
        // Copied because node refers into the stack entry that pop_back removes.
        const std::uint32_t done = node;
        state[done] = kDone;
        stack.pop_back();
        // The walk reached `done` from the row below it on the stack.
        if (!stack.empty() && implied[done]) implied[stack.back().first] = 1;
        continue;
      }
      // The index moves on before a push, so the row resumes at its next successor when it is on
      // top again. The push may move the stack's storage, so node and next are not used after it.
      const std::uint32_t s = succ[node][next++];
      // A started successor settles the row without being walked itself. An open one matches
      // neither branch and is passed over.
      if (started[s] || (state[s] == kDone && implied[s])) {
        implied[node] = 1;
      } else if (state[s] == kNew) {
        state[s] = kOpen;
        stack.emplace_back(s, 0);
      }
    }
  }
  return implied;
}

}  // namespace

std::vector<TrackStatus> tracking_status(const std::vector<CpmRow>& rows,
                                         const std::vector<TrackLink>& links,
                                         const ProgressMap& progress, Day data_date,
                                         const WorkCalendar& calendar) {
  const std::size_t n = rows.size();
  // The keys view the ids inside rows. With duplicate ids the last row gets the links, but every
  // row is still graded.
  std::unordered_map<std::string_view, std::uint32_t> row_of;
  row_of.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    row_of.insert_or_assign(rows[i].act_id, static_cast<std::uint32_t>(i));
  }
  std::vector<std::vector<std::uint32_t>> succ(n);
  for (const auto& [p, s] : links) {
    auto pi = row_of.find(p);
    auto si = row_of.find(s);
    if (pi != row_of.end() && si != row_of.end()) succ[pi->second].push_back(si->second);
  }

  std::vector<const ActualProgress*> entry(n, nullptr);
  std::vector<char> started(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto it = progress.find(rows[i].act_id);
    if (it == progress.end()) continue;
    const ActualProgress& a = it->second;
    entry[i] = &a;
    // A recorded share of 0 is not a start, while a finish date alone is.
    started[i] = a.actual_start || a.actual_finish || (a.pct && *a.pct > 0);
  }
  // Needs started filled for every row, since the walk looks ahead to successors at any index.
  const std::vector<char> implied = implied_done(succ, started);

  const Day t = data_date;
  std::vector<TrackStatus> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CpmRow& row = rows[i];
    const ActualProgress none;
    const ActualProgress& a = entry[i] ? *entry[i] : none;
    TrackStatus st;
    st.id = row.act_id;
    st.planned_start = row.start;
    st.planned_finish = row.finish;
    st.dur = row.dur;
    st.critical = row.critical;
    st.started = started[i];
    st.implied_done = implied[i];
    const Day s = row.start, f = row.finish;

    // A finish date outranks the share, and a share of 1.2 is capped to 1. Implied completion
    // counts only without a recorded start, so a started row with no share stays at 0.
    if (a.actual_finish) {
      st.actual = 1;
    } else if (a.pct && *a.pct > 0) {
      st.actual = std::min(*a.pct, 1.0);
    } else if (!a.actual_start && st.implied_done) {
      st.actual = 1;
    }
    if (t < s) {
      st.expected = 0;
    } else if (t >= f) {
      st.expected = 1;
    } else {
      // Both end days count: on the 5th working day of 10 this is 5 / 10 = 0.5. The max keeps a
      // zero duration from dividing by zero.
      st.expected = static_cast<double>(working_days(calendar, s, t)) /
                    static_cast<double>(std::max<std::int64_t>(row.dur, 1));
    }

    if (a.actual_finish) {
      const Day af = *a.actual_finish;
      if (a.actual_start && af < *a.actual_start) {
        st.status = kStatusFinishBeforeStart;
      } else if (af > f) {
        st.status = kStatusFinishedLate;
      } else if (af < f) {
        st.status = kStatusFinishedEarly;
      } else {
        st.status = kStatusFinished;
      }
      // Negative when early: two days before the planned finish gives -2. On the planned day the
      // delay stays empty.
      if (af != f) st.delay = days_between(af, f);
    } else {
      if (a.pct && *a.pct >= 1) {
        st.status = kStatusFinishedNoDate;
      } else if (st.started) {
        if (t > f) {
          st.status = kStatusOverdue;
        } else if (st.expected - st.actual > 0.1) {
          // The tolerance is strict: with 0.5 expected, 0.3 done is behind, but 0.4 is still on
          // plan.
          st.status = kStatusBehind;
        } else if (st.actual - st.expected > 0.1) {
          st.status = kStatusAhead;
        } else {
          st.status = kStatusOnPlan;
        }
      } else if (st.implied_done) {
        st.status = kStatusImpliedDone;
      } else if (s < t) {
        st.status = kStatusNotStartedLate;
      } else if (days_between(s, t) > 14) {
        // Here t is not past s. A start 15 calendar days away lands here, one 14 days away or
        // today counts as soon.
        st.status = kStatusNotYet;
      } else {
        st.status = kStatusStartsSoon;
      }
      // The delay follows the dates and the started mark, not the status text chosen above.
      if (st.started && t > f) {
        st.delay = days_between(t, f);
      } else if (!st.started && t > s) {
        st.delay = days_between(t, s);
      }
    }
    // Read from the text itself, so rewording a status can change this flag. kStatusFinishedLate
    // opens with another sign and is not late.
    st.late = st.status.starts_with(kLatePrefix);
    out.push_back(std::move(st));
  }
  return out;
}

std::vector<TrackStatus> track_template(const Template& tpl, const ModelSelection& selection,
                                        const std::vector<CpmRow>& rows,
                                        const ProgressMap& progress, Day data_date,
                                        const WorkCalendar& calendar) {
  std::vector<TrackLink> links;
  for (Relation& r : effective_relations(tpl)) {
    // The relation is tested before its ids are moved out; r must not be read afterwards.
    if (relation_applies(selection, r)) links.emplace_back(std::move(r.pred), std::move(r.succ));
  }
  return tracking_status(rows, links, progress, data_date, calendar);
}

}  // namespace orvel
