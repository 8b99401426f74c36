/*
 * Measures every candidate change by rescheduling one in-memory project model with the change
 * applied and then undone. A first schedule gives the current finish and picks the critical,
 * unfinished activities that may be shortened or overlapped. Candidates that bring the finish
 * forward become options, ranked by days saved, and a greedy pass over that ranking builds the
 * combined plan. The trials share the model, so each must leave it as it was: the next trial and
 * the stored relation positions depend on it.
 */
#include "store/recovery.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "store/wbs_name.h"

namespace orvel {

namespace {

// At the minimum of 4 days a crash gives llround(3.0) = 3, so from here up the factor takes off at
// least one day.
constexpr std::int64_t kMinCrashDuration = 4;
constexpr double kCrashFactor = 0.75;
// At 3 days the lag is ceil(1.5) = 2, one day less than waiting for the predecessor to end.
constexpr std::int64_t kMinParallelDuration = 3;
constexpr double kParallelLagFactor = 0.5;
// Bounds the cost of a call: at most 30 crash trials, 30 parallel trials and 12 plan trials, 72
// schedules besides the first.
constexpr std::size_t kCandidatesPerKind = 30;
constexpr std::size_t kKeptOptions = 12;
constexpr std::size_t kPlanSize = 5;

bool plain_fs(const Relation& rel) { return !rel.disabled && rel.kind == RelKind::FS; }

// What the options are weighed against: the current schedule, by activity.
struct Current {
  // The maps hold views and pointers into the loaded model and its first schedule, so both must
  // outlive this struct and their activity and row lists must not change meanwhile.
  std::unordered_map<std::string_view, const CpmRow*> rows;
  std::unordered_map<std::string_view, std::string_view> names;
  std::unordered_set<std::string> done;

  std::string_view name(std::string_view id) const {
    auto it = names.find(id);
    return it == names.end() ? std::string_view() : it->second;
  }
  const CpmRow* row(std::string_view id) const {
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
  }
  // An id with no row in the schedule gives false, so a caller that got true may dereference
  // row(id) without a check. Negative float passes, since only tf > 0 is turned away.
  bool catch_up(std::string_view id) const {
    const CpmRow* r = row(id);
    if (!r || !r->critical || r->tf > 0) return false;
    if (done.contains(std::string(id))) return false;
    return !is_paperwork_activity(name(id));
  }
};

// Either sign is enough: an activity with pct of 1 counts as done even when no finish date was
// entered.
Result<std::unordered_set<std::string>> done_activities(sql::Connection& db,
                                                        std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT act_id FROM prj_progress WHERE project_id=? AND "
                          "(actual_finish IS NOT NULL OR pct >= 1)",
                          project_id));
  std::unordered_set<std::string> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string id, r.text(0));
    out.insert(std::move(id));
    return ok();
  }));
  return out;
}

// The result is empty in two cases: the join finds no row because the project has no active
// baseline, or the baseline is there but its finish is NULL. Other database errors are passed on.
Result<std::optional<Day>> active_baseline_finish(sql::Connection& db, std::int64_t project_id) {
  auto row = sql::query_row(db,
                            "SELECT b.finish FROM projects p JOIN prj_baselines b ON "
                            "b.id=p.baseline_id WHERE p.id=?",
                            project_id);
  if (!row) {
    if (row.error() == sql::kNoRows) return std::optional<Day>{};
    return fail(std::move(row).error());
  }
  return row->opt_i64(0);
}

}  // namespace

// Matches substrings, not whole words, so a listed word inside a longer one counts too. Nothing is
// normalised, which is why some words stand in two spellings. An empty name matches nothing.
bool is_paperwork_activity(std::string_view name) {
  static constexpr std::string_view kWords[] = {
      "طلب",    "دفعة",  "الدفعة", "اعتماد", "استلام", "متابعة", "متابعه", "فحص",
      "اختبار", "تصريح", "أرشفة",  "ارشفة",  "توريد",  "حجز",    "مستخلص", "تسليم",
      "توقيع",  "عقد",   "رخصة",   "ترخيص",  "إبلاغ",  "ابلاغ",  "صرف"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return name.find(w) != std::string_view::npos; });
}

// Each link position must lie inside pm.tpl.relations, since it is used as an index without a
// check.
std::optional<Day> reschedule_variant(ProjectModel& pm, const DurationChanges& durations,
                                      const LinkChanges& links) {
  // Apply in order, remembering what each change replaced, then undo in
  // reverse order so that repeated entries come back right too.
  std::vector<std::pair<std::string, std::optional<double>>> old_durations;
  old_durations.reserve(durations.size());
  for (const auto& [id, days] : durations) {
    // An absent entry is remembered as nullopt, not as a number, so that the undo erases it
    // instead of leaving a manual duration behind.
    auto it = pm.manual_durations.find(id);
    old_durations.emplace_back(
        id, it == pm.manual_durations.end() ? std::nullopt : std::optional(it->second));
    pm.manual_durations.insert_or_assign(id, static_cast<double>(days));
  }
  std::vector<std::pair<RelKind, std::int64_t>> old_links;
  old_links.reserve(links.size());
  for (const auto& [at, lag] : links) {
    Relation& rel = pm.tpl.relations[at];
    old_links.emplace_back(rel.kind, rel.lag);
    rel.kind = RelKind::SS;
    rel.lag = lag;
  }
  // The result is held, not returned at once, so that the undo below also runs when the engine
  // refuses the model.
  Result<ModelSchedule> schedule = schedule_project_model(pm);
  // If one link is listed with lag 2 and then 5, the second saved state is SS 2; going backwards
  // restores that first and the real original last.
  for (std::size_t i = links.size(); i-- > 0;) {
    Relation& rel = pm.tpl.relations[links[i].first];
    rel.kind = old_links[i].first;
    rel.lag = old_links[i].second;
  }
  for (std::size_t i = old_durations.size(); i-- > 0;) {
    auto& [id, before] = old_durations[i];
    if (before)
      pm.manual_durations.insert_or_assign(id, *before);
    else
      pm.manual_durations.erase(id);
  }
  if (!schedule) return std::nullopt;
  return schedule->schedule.finish;
}

// A failure while loading, in the first schedule or in a query ends the call, whereas a failed
// trial only drops its candidate.
Result<RecoveryPlan> compute_recovery_options(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  if (kind == "scratch") return fail("«إزاي ألحق التأخير» متاح لمشاريع القالب دلوقتي");
  ORVEL_ASSIGN(ProjectModel pm, load_project_model(db, project_id));
  ORVEL_ASSIGN(ModelSchedule schedule, schedule_project_model(pm));
  const ScheduleResult& now = schedule.schedule;

  RecoveryPlan out;
  out.finish = now.finish;
  out.critical = static_cast<std::uint64_t>(
      std::count_if(now.rows.begin(), now.rows.end(), [](const CpmRow& r) { return r.critical; }));
  ORVEL_ASSIGN(std::optional<Day> baseline_finish, active_baseline_finish(db, project_id));
  // The contract date wins over the baseline. With neither, the target stays empty and only the
  // plan size and the options end the plan.
  if (pm.target_date) {
    out.target = *pm.target_date;
    out.target_kind = "contract";
  } else if (baseline_finish) {
    out.target = *baseline_finish;
    out.target_kind = "baseline";
  }

  Current current;
  ORVEL_ASSIGN(current.done, done_activities(db, project_id));
  for (const Activity& a : pm.tpl.activities) current.names.emplace(a.id, a.name);
  for (const CpmRow& r : now.rows) current.rows.emplace(r.act_id, &r);

  // Crash: shorten one long critical activity by a quarter.
  std::vector<const CpmRow*> crash;
  for (const CpmRow& r : now.rows)
    if (r.dur >= kMinCrashDuration && current.catch_up(r.act_id)) crash.push_back(&r);
  // Longest first, so the cut below drops the shortest; equal durations keep their schedule order.
  std::stable_sort(crash.begin(), crash.end(),
                   [](const CpmRow* a, const CpmRow* b) { return a->dur > b->dur; });
  if (crash.size() > kCandidatesPerKind) crash.resize(kCandidatesPerKind);
  for (const CpmRow* r : crash) {
    // 10 days give 7.5, rounded to 8; 5 days give 3.75, rounded to 4.
    const std::int64_t shorter =
        std::max<std::int64_t>(1, std::llround(kCrashFactor * static_cast<double>(r->dur)));
    if (shorter >= r->dur) continue;
    std::optional<Day> finish = reschedule_variant(pm, {{r->act_id, shorter}}, {});
    ++out.tried;
    // No gain is normal, for instance when another critical path holds the finish. The trial is
    // still counted.
    if (!finish || *finish >= out.finish) continue;
    RecoveryOption o;
    o.kind = "crash";
    o.act = r->act_id;
    o.act_name = current.name(r->act_id);
    o.old_dur = r->dur;
    o.new_dur = shorter;
    o.saves = out.finish - *finish;
    out.options.push_back(std::move(o));
  }

  // Parallel: let a successor start when its predecessor is half done.
  std::vector<std::pair<std::size_t, std::int64_t>> parallel;
  for (std::size_t i = 0; i < pm.tpl.relations.size(); ++i) {
    const Relation& rel = pm.tpl.relations[i];
    // A negative lag already overlaps the two activities. A positive one is allowed, and the
    // start-to-start lag then replaces it.
    if (!plain_fs(rel) || rel.lag < 0) continue;
    if (!current.catch_up(rel.pred) || !current.catch_up(rel.succ)) continue;
    const std::int64_t dur = current.row(rel.pred)->dur;
    if (dur >= kMinParallelDuration) parallel.emplace_back(i, dur);
  }
  std::stable_sort(parallel.begin(), parallel.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (parallel.size() > kCandidatesPerKind) parallel.resize(kCandidatesPerKind);
  for (const auto& [at, dur] : parallel) {
    const std::int64_t lag =
        static_cast<std::int64_t>(std::ceil(kParallelLagFactor * static_cast<double>(dur)));
    std::optional<Day> finish = reschedule_variant(pm, {}, {{at, lag}});
    ++out.tried;
    if (!finish || *finish >= out.finish) continue;
    const Relation& rel = pm.tpl.relations[at];
    RecoveryOption o;
    o.kind = "parallel";
    o.act = rel.pred;
    o.act_name = current.name(rel.pred);
    o.old_dur = dur;
    o.succ = rel.succ;
    o.succ_name = std::string(current.name(rel.succ));
    o.lag = lag;
    o.saves = out.finish - *finish;
    out.options.push_back(std::move(o));
  }

  for (RecoveryOption& o : out.options) {
    put_basement_word(o.act_name, pm.model.basement);
    if (o.succ_name) put_basement_word(*o.succ_name, pm.model.basement);
  }
  // Equal savings put "crash" before "parallel" by plain string order, and within a kind the
  // longer activity stays first.
  std::stable_sort(out.options.begin(), out.options.end(),
                   [](const RecoveryOption& a, const RecoveryOption& b) {
                     if (a.saves != b.saves) return a.saves > b.saves;
                     return a.kind < b.kind;
                   });
  if (out.options.size() > kKeptOptions) out.options.resize(kKeptOptions);

  // The plan: greedy over the ranked options, each tried on top of those
  // already taken, no activity used twice.
  DurationChanges durations;
  LinkChanges links;
  std::unordered_set<std::string> used;
  Day best = out.finish;
  for (std::size_t i = 0; i < out.options.size(); ++i) {
    if (out.plan.size() >= kPlanSize) break;
    // Tested before each trial, so a project already on target gets an empty plan and no plan
    // trials.
    if (out.target && best <= *out.target) break;
    const RecoveryOption& o = out.options[i];
    // Both ends of a link count as used: a lag of 5 was worked out from 10 days and would not fit
    // a predecessor shortened to 8.
    if (used.contains(o.act) || (o.succ && used.contains(*o.succ))) continue;
    DurationChanges try_durations = durations;
    LinkChanges try_links = links;
    if (o.kind == "crash") {
      try_durations.emplace_back(o.act, *o.new_dur);
    } else {
      // The option keeps only the two ids, so the link's position is looked up again; the trials
      // restored its kind, so it still reads as FS.
      auto rel = std::find_if(
          pm.tpl.relations.begin(), pm.tpl.relations.end(),
          [&](const Relation& r) { return plain_fs(r) && r.pred == o.act && r.succ == *o.succ; });
      if (rel == pm.tpl.relations.end()) continue;
      try_links.emplace_back(static_cast<std::size_t>(rel - pm.tpl.relations.begin()), *o.lag);
    }
    std::optional<Day> finish = reschedule_variant(pm, try_durations, try_links);
    ++out.tried;
    // Compared with the best finish so far, not the current one, because savings measured alone
    // need not add up.
    if (!finish || *finish >= best) continue;
    durations = std::move(try_durations);
    links = std::move(try_links);
    out.plan.push_back(i);
    used.insert(o.act);
    if (o.succ) used.insert(*o.succ);
    best = *finish;
  }
  out.plan_finish = best;
  return out;
}

}  // namespace orvel
