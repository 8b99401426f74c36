#include "engine/model_schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace orvel {
namespace {

constexpr std::string_view kFootingPredecessors[] = {"A1370", "R1389", "K1389"};
constexpr std::string_view kFootingWorks[] = {"A1410", "R1390", "K1390"};

bool is_footing_work(std::string_view id) {
  return std::find(std::begin(kFootingWorks), std::end(kFootingWorks), id) !=
         std::end(kFootingWorks);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Nearest whole number, halves away from zero; NaN gives 0, values beyond
// the 64-bit range its ends.
std::int64_t whole_days(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The links into and out of one cancelled activity, as positions in the
// working list, in list order.
struct Touching {
  std::vector<std::size_t> in;
  std::vector<std::size_t> out;
};

std::string bypass_key(const Relation& r) {
  std::string key;
  key.reserve(r.pred.size() + r.succ.size() + r.mask.size() + 32);
  key.append(r.pred).append("|").append(r.succ).append("|");
  key.append(rel_kind_text(r.kind)).append("|").append(std::to_string(r.lag)).append("|");
  key.append(r.mask).append("|").append(roof_cond_name(r.roof_cond));
  return key;
}

}  // namespace

bool relation_applies(const ModelSelection& selection, const Relation& relation) {
  if (relation.disabled || !mask_allows(relation.mask, selection.position)) return false;
  switch (relation.roof_cond) {
    case RoofCond::Always:
      return true;
    case RoofCond::NoRoofOnly:
      return !selection.roofed;
    case RoofCond::RoofOnly:
      return selection.roofed;
  }
  return false;
}

bool activity_applies(const ModelSelection& selection, const Activity& activity) {
  return mask_allows(activity.mask, selection.position) &&
         activity.keep_until_phase >= selection.phase &&
         !(activity.roof_cond == ActRoofCond::RoofOnly && !selection.roofed) && !activity.cancelled;
}

std::vector<Relation> effective_relations(const Template& tpl) {
  std::vector<Relation> work;
  work.reserve(tpl.relations.size());
  for (const Relation& r : tpl.relations) {
    if (!r.disabled) work.push_back(r);
  }
  std::vector<char> active(work.size(), 1);

  // Only links that touch a cancelled activity are ever looked up.
  std::unordered_map<std::string_view, Touching> touching;
  for (const Activity& a : tpl.activities) {
    if (a.cancelled) touching.try_emplace(a.id);
  }
  if (touching.empty()) return work;
  auto note = [&](std::size_t i) {
    if (auto it = touching.find(work[i].succ); it != touching.end()) it->second.in.push_back(i);
    if (auto it = touching.find(work[i].pred); it != touching.end()) it->second.out.push_back(i);
  };
  for (std::size_t i = 0; i < work.size(); ++i) note(i);

  std::unordered_set<std::string> made;
  for (const Activity& x : tpl.activities) {
    if (!x.cancelled) continue;
    const Touching& t = touching[x.id];
    std::vector<std::size_t> in, out;
    for (std::size_t i : t.in) {
      if (active[i]) in.push_back(i);
    }
    for (std::size_t i : t.out) {
      if (active[i]) out.push_back(i);
    }
    for (std::size_t i : in) active[i] = 0;
    for (std::size_t i : out) active[i] = 0;
    for (std::size_t i : in) {
      for (std::size_t o : out) {
        const Relation& a = work[i];
        const Relation& b = work[o];
        if (a.pred == b.succ) continue;
        Relation r;
        const std::size_t len = std::min(a.mask.size(), b.mask.size());
        r.mask.resize(len);
        bool any = false;
        for (std::size_t c = 0; c < len; ++c) {
          const bool both = a.mask[c] == '1' && b.mask[c] == '1';
          r.mask[c] = both ? '1' : '0';
          any = any || both;
        }
        r.roof_cond = a.roof_cond == RoofCond::Always ? b.roof_cond : a.roof_cond;
        if (!any) continue;
        if (b.roof_cond != RoofCond::Always && b.roof_cond != r.roof_cond) continue;
        r.kind = static_cast<RelKind>((static_cast<unsigned>(a.kind) & 1u) |
                                      (static_cast<unsigned>(b.kind) & 2u));
        r.lag = saturating_add(a.lag, b.lag);
        r.pred = a.pred;
        r.succ = b.succ;
        if (!made.insert(bypass_key(r)).second) continue;
        work.push_back(std::move(r));
        active.push_back(1);
        note(work.size() - 1);
      }
    }
  }

  std::vector<Relation> result;
  result.reserve(work.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (active[i]) result.push_back(std::move(work[i]));
  }
  return result;
}

std::int64_t activity_duration(const Activity& activity, const VillaModel& model,
                               const ModelSelection& selection, double scale,
                               const ManualDurations& manual) {
  if (!activity_applies(selection, activity)) return 0;
  if (auto it = manual.find(activity.id); it != manual.end()) return whole_days(it->second);
  double base = activity.dur_default;
  const auto roof = static_cast<std::size_t>(model.roof);
  if (activity.roof_cond == ActRoofCond::RoofOnly && model.roof != RoofKind::None && roof <= 3 &&
      activity.dur_by_roof[roof - 1]) {
    base = *activity.dur_by_roof[roof - 1];
  } else if (activity.dur_by_basement && static_cast<std::size_t>(model.basement) <= 2) {
    base = (*activity.dur_by_basement)[static_cast<std::size_t>(model.basement)];
  }
  if (activity.scales_with_model) {
    const double nano = std::round(scale * base * 1000000000.0);
    const double days = std::round(nano / 1000000000.0);
    base = days < 1.0 ? 1.0 : days;  // NaN stays NaN and becomes 0 below
    if (std::isnan(days)) base = days;
  }
  return whole_days(base);
}

Result<ScheduleResult> schedule_model_pass(const Template& tpl, const VillaModel& model,
                                           const ModelSelection& selection, double scale,
                                           const ManualDurations& manual,
                                           const WorkCalendar& calendar, Day start,
                                           std::optional<Day> target,
                                           std::int64_t footing_min_start) {
  ORVEL_TRY(check_calendar(calendar));
  ORVEL_TRY(check_day(start));
  if (target) ORVEL_TRY(check_day(*target));

  std::vector<std::string_view> ids;
  std::vector<std::int64_t> durations;
  NodeIds node_of;
  node_of.reserve(tpl.activities.size());
  for (const Activity& a : tpl.activities) {
    if (!activity_applies(selection, a)) continue;
    std::int64_t d = activity_duration(a, model, selection, scale, manual);
    ORVEL_TRY(check_duration(a.id, d));
    node_of.insert_or_assign(a.id, static_cast<std::uint32_t>(ids.size()));
    ids.push_back(a.id);
    durations.push_back(std::max<std::int64_t>(d, 0));
  }

  const bool any_cancelled = std::any_of(tpl.activities.begin(), tpl.activities.end(),
                                         [](const Activity& a) { return a.cancelled; });
  std::vector<Relation> bypassed;
  if (any_cancelled) bypassed = effective_relations(tpl);
  const std::vector<Relation>& relations = any_cancelled ? bypassed : tpl.relations;

  std::vector<CpmLink> links;
  links.reserve(relations.size());
  for (const Relation& r : relations) {
    if (!relation_applies(selection, r)) continue;
    ORVEL_TRY(append_link(node_of, r.pred, r.succ, r.kind, r.lag, links));
  }

  std::vector<std::int64_t> min_starts;
  if (footing_min_start != 0) {
    min_starts.assign(ids.size(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (is_footing_work(ids[i])) min_starts[i] = footing_min_start;
    }
  }
  std::optional<std::int64_t> fixed_finish;
  if (target) fixed_finish = target_offset(calendar, start, *target);

  auto cpm = compute_cpm(durations, min_starts, links, fixed_finish);
  if (!cpm) return fail(cycle_message(ids, cpm.error()));

  // The template's first and last activities are dated as milestones,
  // recognised by id wherever they fall among the selected ones.
  std::vector<RowRule> rules(ids.size(), RowRule::General);
  if (!tpl.activities.empty()) {
    const std::string& first = tpl.activities.front().id;
    const std::string& last = tpl.activities.back().id;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == first) {
        rules[i] = RowRule::StartMilestone;
      } else if (ids[i] == last) {
        rules[i] = RowRule::ModelFinish;
      }
    }
  }
  return build_schedule(ids, durations, rules, *cpm, calendar, start, links.size());
}

Result<ModelSchedule> schedule_model(const Template& tpl, const VillaModel& model,
                                     const ModelSelection& selection, double scale,
                                     const ManualDurations& manual, const WorkCalendar& calendar,
                                     const ProjectDates& dates) {
  if (!dates.start && !dates.footing) return fail("تاريخ البداية أو تاريخ القواعد مطلوب");
  if (dates.footing) ORVEL_TRY(check_day(*dates.footing));

  const Day first_start = dates.start ? *dates.start : *dates.footing;
  auto first = schedule_model_pass(tpl, model, selection, scale, manual, calendar, first_start,
                                   std::nullopt, 0);
  if (!first) return fail(first.error());

  ModelSchedule out;
  for (std::string_view code : kFootingPredecessors) {
    auto row = std::find_if(first->rows.begin(), first->rows.end(),
                            [&](const CpmRow& r) { return r.act_id == code; });
    if (row == first->rows.end()) continue;
    out.footing_offset = row->ef > 0 ? row->ef : 0;
    break;
  }
  const bool with_basement = model.basement != BasementKind::None;
  out.footing_found = std::any_of(first->rows.begin(), first->rows.end(), [&](const CpmRow& r) {
    return with_basement ? (r.act_id == "R1390" || r.act_id == "K1390") : r.act_id == "A1390";
  });

  if (dates.start) {
    out.start = *dates.start;
    if (dates.footing && out.footing_found) {
      out.footing_min_start =
          std::max<std::int64_t>(0, working_days(calendar, *dates.start, *dates.footing - 1));
    }
  } else {
    if (!out.footing_found) {
      return fail("هذا النموذج لا يحتوي على أنشطة القواعد — أدخل تاريخ البداية");
    }
    auto start = add_working_days(calendar, *dates.footing, -out.footing_offset);
    if (!start) return fail(start.error());
    out.start = *start;
  }

  if (out.start == first_start && out.footing_min_start == 0 && !dates.target) {
    // The final pass would repeat the first one exactly.
    out.schedule = std::move(*first);
    return out;
  }
  auto final_pass = schedule_model_pass(tpl, model, selection, scale, manual, calendar, out.start,
                                        dates.target, out.footing_min_start);
  if (!final_pass) return fail(final_pass.error());
  out.schedule = std::move(*final_pass);
  return out;
}

}  // namespace orvel
