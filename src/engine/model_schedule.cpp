/*
 * Builds one network of nodes and links for a villa model and schedules it once or twice.
 * schedule_model checks the inputs, lets model_network pick the activities, compute durations and
 * route links around cancelled activities, then has run_pass compute and date the result. The
 * first pass measures how far the footing predecessor's finish lies from the start; that offset or
 * the footing date then fixes the start or the hold of the final pass. The network holds views
 * into the template's ids, so the template must outlive it.
 */
#include "engine/model_schedule.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace orvel {
namespace {

// Order is priority: model_network takes the first of these codes present among the nodes,
// whatever their order in the template.
constexpr std::string_view kFootingPredecessors[] = {"A1370", "R1389", "K1389"};
constexpr std::string_view kFootingWorks[] = {"A1410", "R1390", "K1390"};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // An overflow needs both operands to have the same sign, so the sign of b tells which end was
    // passed.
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
  // This literal becomes 2^63 as a double, one past the largest result, so >= is needed:
  // converting 2^63 itself would be undefined.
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

// Two bypass links with the same key behave the same on every model. The disabled flag is left out
// because bypass links are made with it false.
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

// A phase equal to keep_until_phase still counts: with 2, the activity stays at phase 2 and drops
// out at phase 3.
bool activity_applies(const ModelSelection& selection, const Activity& activity) {
  return mask_allows(activity.mask, selection.position) &&
         activity.keep_until_phase >= selection.phase &&
         !(activity.roof_cond == ActRoofCond::RoofOnly && !selection.roofed) && !activity.cancelled;
}

namespace {

// The effective relations as references: template relations where untouched,
// bypass links kept in `made` (a deque, so references stay valid).
std::vector<const Relation*> effective_relation_refs(const Template& tpl,
                                                     std::deque<Relation>& made) {
  std::vector<const Relation*> work;
  work.reserve(tpl.relations.size());
  for (const Relation& r : tpl.relations) {
    if (!r.disabled) work.push_back(&r);
  }
  // Links are switched off here rather than erased, because touching refers to them by position;
  // the vector must grow in step with work.
  std::vector<char> active(work.size(), 1);

  // Only links that touch a cancelled activity are ever looked up.
  std::unordered_map<std::string_view, Touching> touching;
  for (const Activity& a : tpl.activities) {
    if (a.cancelled) touching.try_emplace(a.id);
  }
  if (touching.empty()) return work;
  auto note = [&](std::size_t i) {
    if (auto it = touching.find(work[i]->succ); it != touching.end()) it->second.in.push_back(i);
    if (auto it = touching.find(work[i]->pred); it != touching.end()) it->second.out.push_back(i);
  };
  for (std::size_t i = 0; i < work.size(); ++i) note(i);

  std::unordered_set<std::string> keys;
  // Cancelled activities are resolved one by one in template order, and new links are noted so
  // that later turns find them. In A to X to Y to B with X and Y cancelled, X turns its two links
  // into A to Y, and Y then joins that with its own link into A to B.
  for (const Activity& x : tpl.activities) {
    if (!x.cancelled) continue;
    const Touching& t = touching[x.id];
    std::vector<std::size_t> in, out;
    for (std::size_t i : t.in) {
      // An earlier bypass may have switched a noted link off; using it again would bring back a
      // path through an activity already removed.
      if (active[i]) in.push_back(i);
    }
    for (std::size_t i : t.out) {
      if (active[i]) out.push_back(i);
    }
    for (std::size_t i : in) active[i] = 0;
    for (std::size_t i : out) active[i] = 0;
    for (std::size_t i : in) {
      for (std::size_t o : out) {
        const Relation& a = *work[i];
        const Relation& b = *work[o];
        // Joining A to X with X to A would link A to itself, which is a cycle.
        if (a.pred == b.succ) continue;
        Relation r;
        // The joined link holds where both links hold: 1100 and 0110 give 0100. Cutting to the
        // shorter mask loses nothing, since mask_allows refuses positions past the end.
        const std::size_t len = std::min(a.mask.size(), b.mask.size());
        r.mask.resize(len);
        bool any = false;
        for (std::size_t c = 0; c < len; ++c) {
          const bool both = a.mask[c] == '1' && b.mask[c] == '1';
          r.mask[c] = both ? '1' : '0';
          any = any || both;
        }
        // Always gives way to the other link's condition. NoRoofOnly and RoofOnly cannot both hold
        // on one model, so the check below drops that pair.
        r.roof_cond = a.roof_cond == RoofCond::Always ? b.roof_cond : a.roof_cond;
        if (!any) continue;
        if (b.roof_cond != RoofCond::Always && b.roof_cond != r.roof_cond) continue;
        // The end to leave comes from the first link and the end to reach from the second: SS (1)
        // then FF (2) gives 1 | 2 = 3, which is SF.
        r.kind = static_cast<RelKind>((static_cast<unsigned>(a.kind) & 1u) |
                                      (static_cast<unsigned>(b.kind) & 2u));
        // Just the lags add up, so the cancelled activity's own duration no longer counts: lags of
        // 2 and 3 give 5.
        r.lag = saturating_add(a.lag, b.lag);
        r.pred = a.pred;
        r.succ = b.succ;
        // Two cancelled activities side by side between A and B can yield the same link twice; the
        // first one is kept.
        if (!keys.insert(bypass_key(r)).second) continue;
        work.push_back(&made.emplace_back(std::move(r)));
        active.push_back(1);
        note(work.size() - 1);
      }
    }
  }

  std::size_t kept = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (active[i]) work[kept++] = work[i];
  }
  work.resize(kept);
  return work;
}

}  // namespace

std::vector<Relation> effective_relations(const Template& tpl) {
  std::deque<Relation> made;
  std::vector<Relation> out;
  for (const Relation* r : effective_relation_refs(tpl, made)) out.push_back(*r);
  return out;
}

std::int64_t activity_duration(const Activity& activity, const VillaModel& model,
                               const ModelSelection& selection, double scale,
                               const ManualDurations& manual) {
  if (!activity_applies(selection, activity)) return 0;
  // A manual value returns at once, so neither the scale nor the one-day minimum touches it.
  if (auto it = manual.find(activity.id); it != manual.end()) return whole_days(it->second);
  double base = activity.dur_default;
  const auto roof = static_cast<std::size_t>(model.roof);
  // Stair is 1 and maps to slot 0; None is excluded first so that roof - 1 cannot wrap. An empty
  // slot falls through to the basement durations, then to dur_default.
  if (activity.roof_cond == ActRoofCond::RoofOnly && model.roof != RoofKind::None && roof <= 3 &&
      activity.dur_by_roof[roof - 1]) {
    base = *activity.dur_by_roof[roof - 1];
  } else if (activity.dur_by_basement && static_cast<std::size_t>(model.basement) <= 2) {
    base = (*activity.dur_by_basement)[static_cast<std::size_t>(model.basement)];
  }
  if (activity.scales_with_model) {
    // Rounding to nine decimals first absorbs floating-point error near a half: 2.4999999999999
    // becomes 2.5 and then 3 days, where a single rounding would give 2.
    const double nano = std::round(scale * base * 1000000000.0);
    const double days = std::round(nano / 1000000000.0);
    // A scaled activity lasts at least one day, even when its base is 0.
    base = days < 1.0 ? 1.0 : days;  // NaN stays NaN and becomes 0 below
    if (std::isnan(days)) base = days;
  }
  return whole_days(base);
}

namespace {

// What both passes share: the selected activities as nodes, their durations,
// the links among them, their date rules and the footing roles.
struct ModelNetwork {
  std::vector<std::string_view> ids;
  std::vector<std::int64_t> durations;
  std::vector<CpmLink> links;
  std::vector<RowRule> rules;
  std::vector<std::uint32_t> footing_works;          // nodes held back by a footing date
  std::optional<std::uint32_t> footing_predecessor;  // first of A1370, R1389, K1389
  bool footing_check = false;                        // the model's footing check is a node
};

// The footing codes all have the form X13YY or A1410: a quick test keeps the
// comparisons off the ordinary ids.
bool maybe_footing_code(std::string_view id) {
  return id.size() == 5 && id[1] == '1' && (id[2] == '3' || id[2] == '4');
}

Result<ModelNetwork> model_network(const Template& tpl, const VillaModel& model,
                                   const ModelSelection& selection, double scale,
                                   const ManualDurations& manual) {
  ModelNetwork net;
  net.ids.reserve(tpl.activities.size());
  net.durations.reserve(tpl.activities.size());
  for (const Activity& a : tpl.activities) {
    if (!activity_applies(selection, a)) continue;
    const std::int64_t d = activity_duration(a, model, selection, scale, manual);
    ORVEL_TRY(check_duration(a.id, d));
    net.ids.push_back(a.id);
    net.durations.push_back(std::max<std::int64_t>(d, 0));
  }

  const bool any_cancelled = std::any_of(tpl.activities.begin(), tpl.activities.end(),
                                         [](const Activity& a) { return a.cancelled; });
  // Declared at this level because relations may point into it until the links are appended.
  std::deque<Relation> made;
  std::vector<const Relation*> relations;
  if (any_cancelled) {
    relations = effective_relation_refs(tpl, made);
  } else {
    relations.reserve(tpl.relations.size());
    for (const Relation& r : tpl.relations) relations.push_back(&r);
  }
  const NodeIds node_of(net.ids);
  net.links.reserve(relations.size());
  for (const Relation* r : relations) {
    if (!relation_applies(selection, *r)) continue;
    ORVEL_TRY(append_link(node_of, r->pred, r->succ, r->kind, r->lag, net.links));
  }

  // The template's first and last activities are dated as milestones,
  // recognised by id wherever they fall among the selected ones.
  net.rules.assign(net.ids.size(), RowRule::General);
  std::string_view first, last;
  if (!tpl.activities.empty()) {
    first = tpl.activities.front().id;
    last = tpl.activities.back().id;
  }
  const bool with_basement = model.basement != BasementKind::None;
  std::optional<std::uint32_t> predecessors[3];
  for (std::uint32_t i = 0; i < net.ids.size(); ++i) {
    const std::string_view id = net.ids[i];
    // In a template with one activity, the start rule wins. If the first or last activity is not
    // selected, no node gets its rule.
    if (!tpl.activities.empty() && id == first) {
      net.rules[i] = RowRule::StartMilestone;
    } else if (!tpl.activities.empty() && id == last) {
      net.rules[i] = RowRule::ModelFinish;
    }
    if (!maybe_footing_code(id)) continue;
    if (std::find(std::begin(kFootingWorks), std::end(kFootingWorks), id) !=
        std::end(kFootingWorks)) {
      net.footing_works.push_back(i);
    }
    for (int k = 0; k < 3; ++k) {
      if (id == kFootingPredecessors[k] && !predecessors[k]) predecessors[k] = i;
    }
    // A model without a basement needs A1390 among its nodes, one with a basement R1390 or K1390;
    // schedule_model refuses a footing date alone when the check is absent.
    if (with_basement ? (id == "R1390" || id == "K1390") : id == "A1390") {
      net.footing_check = true;
    }
  }
  for (const auto& p : predecessors) {
    if (p) {
      net.footing_predecessor = p;
      break;
    }
  }
  return net;
}

Result<ScheduleResult> run_pass(const ModelNetwork& net, const WorkCalendar& calendar, Day start,
                                std::optional<Day> target, std::int64_t footing_min_start) {
  std::vector<std::int64_t> min_starts;
  // Zero means no hold and leaves min_starts empty; otherwise the footing works alone get a
  // non-zero minimum.
  if (footing_min_start != 0) {
    min_starts.assign(net.ids.size(), 0);
    for (std::uint32_t i : net.footing_works) min_starts[i] = footing_min_start;
  }
  std::optional<std::int64_t> fixed_finish;
  // The target becomes an offset from this pass's own start, so it has to be worked out anew when
  // the start changes.
  if (target) fixed_finish = target_offset(calendar, start, *target);
  auto cpm = compute_cpm(net.durations, min_starts, net.links, fixed_finish);
  if (!cpm) return fail(cycle_message(net.ids, cpm.error()));
  return build_schedule(net.ids, net.durations, net.rules, *cpm, calendar, start, net.links.size());
}

Status check_inputs(const WorkCalendar& calendar, std::initializer_list<std::optional<Day>> days) {
  ORVEL_TRY(check_calendar(calendar));
  for (const auto& d : days) {
    if (d) ORVEL_TRY(check_day(*d));
  }
  return ok();
}

}  // namespace

Result<ScheduleResult> schedule_model_pass(const Template& tpl, const VillaModel& model,
                                           const ModelSelection& selection, double scale,
                                           const ManualDurations& manual,
                                           const WorkCalendar& calendar, Day start,
                                           std::optional<Day> target,
                                           std::int64_t footing_min_start) {
  ORVEL_TRY(check_inputs(calendar, {start, target}));
  auto net = model_network(tpl, model, selection, scale, manual);
  if (!net) return fail(net.error());
  return run_pass(*net, calendar, start, target, footing_min_start);
}

Result<ModelSchedule> schedule_model(const Template& tpl, const VillaModel& model,
                                     const ModelSelection& selection, double scale,
                                     const ManualDurations& manual, const WorkCalendar& calendar,
                                     const ProjectDates& dates) {
  if (!dates.start && !dates.footing) return fail("تاريخ البداية أو تاريخ القواعد مطلوب");
  ORVEL_TRY(check_inputs(calendar, {dates.start, dates.target, dates.footing}));

  // Both passes schedule the same network; only the start, the target and
  // the footing hold differ.
  auto net = model_network(tpl, model, selection, scale, manual);
  if (!net) return fail(net.error());
  // Without a start date the footing day serves as a provisional start, from which the first pass
  // measures the offset.
  const Day first_start = dates.start ? *dates.start : *dates.footing;
  auto first = run_pass(*net, calendar, first_start, std::nullopt, 0);
  if (!first) return fail(first.error());

  ModelSchedule out;
  if (net->footing_predecessor) {
    const std::int64_t ef = first->rows[*net->footing_predecessor].ef;
    out.footing_offset = ef > 0 ? ef : 0;
  }
  out.footing_found = net->footing_check;

  if (dates.start) {
    out.start = *dates.start;
    if (dates.footing && out.footing_found) {
      // The hold counts working days up to the day before the footing date. A negative count
      // becomes 0, which run_pass takes as no hold.
      out.footing_min_start =
          std::max<std::int64_t>(0, working_days(calendar, *dates.start, *dates.footing - 1));
    }
  } else {
    if (!out.footing_found)
      return fail("هذا النموذج لا يحتوي على أنشطة القواعد — أدخل تاريخ البداية");
    // Moves back from the footing day by the measured offset: with an offset of 12, the start lies
    // 12 working days earlier.
    auto start = add_working_days(calendar, *dates.footing, -out.footing_offset);
    if (!start) return fail(start.error());
    out.start = *start;
  }

  if (out.start == first_start && out.footing_min_start == 0 && !dates.target) {
    // The final pass would repeat the first one exactly.
    out.schedule = std::move(*first);
    return out;
  }
  // The target enters in this pass and not the first, so it cannot affect the measured offset.
  auto final_pass = run_pass(*net, calendar, out.start, dates.target, out.footing_min_start);
  if (!final_pass) return fail(final_pass.error());
  out.schedule = std::move(*final_pass);
  return out;
}

}  // namespace orvel
