#include "store/schedule_view.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/model_schedule.h"
#include "store/baseline.h"
#include "store/projects.h"
#include "store/scratch_view.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

Result<std::vector<ScheduleRow>> read_rows(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(
      sql::Statement st,
      db.prepare_cached("SELECT a.act_id,a.name,COALESCE(a.wbs,''),COALESCE(a.department,''),"
                        "COALESCE(a.executor,''),COALESCE(a.floor,''),\n"
                        "    r.dur,r.es,r.ef,r.start,r.finish,r.tf,r.critical,a.manual_dur\n"
                        "    FROM prj_results r JOIN prj_activities a ON "
                        "a.project_id=r.project_id AND a.act_id=r.act_id\n"
                        "    WHERE r.project_id=? ORDER BY r.start, r.finish, a.seq, "
                        "a.is_custom, a.act_id"));
  ORVEL_TRY(st.bind_all(project_id));
  std::vector<ScheduleRow> rows;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ScheduleRow& row = rows.emplace_back();
    ORVEL_TRY(sql::read_columns(r, row.act_id, row.name, row.wbs, row.department, row.executor,
                                row.floor, row.dur, row.es, row.ef, row.start, row.finish, row.tf,
                                row.critical, row.manual));
    return ok();
  }));
  return rows;
}

// The rows from the stored results and the loaded model, in the view's
// order: start, finish, then the activities' order. None when a stored row
// names an activity the model does not hold (its scope changed since the
// last calculation) or cannot be read: the database then joins them.
Result<std::optional<std::vector<ScheduleRow>>> rows_from_model(sql::Connection& db,
                                                                const ProjectModel& pm) {
  using Rows = std::optional<std::vector<ScheduleRow>>;
  auto stored = stored_results(db, pm.project_id);
  if (!stored) return Rows();
  std::unordered_map<std::string_view, std::size_t> place;
  place.reserve(pm.tpl.activities.size());
  for (std::size_t i = 0; i < pm.tpl.activities.size(); ++i)
    place.emplace(pm.tpl.activities[i].id, i);
  std::vector<std::pair<std::size_t, ScheduleRow>> rows;
  rows.reserve(stored->size());
  for (CpmRow& r : *stored) {
    auto it = place.find(r.act_id);
    if (it == place.end()) return Rows();
    const Activity& a = pm.tpl.activities[it->second];
    ScheduleRow row;
    row.act_id = std::move(r.act_id);
    row.name = a.name;
    row.wbs = a.wbs;
    row.department = a.department;
    row.executor = a.executor;
    row.floor = a.floor;
    row.dur = r.dur;
    row.es = r.es;
    row.ef = r.ef;
    row.start = r.start;
    row.finish = r.finish;
    row.tf = r.tf;
    row.critical = r.critical;
    auto manual = pm.manual_durations.find(a.id);
    if (manual != pm.manual_durations.end()) row.manual = manual->second;
    rows.emplace_back(it->second, std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return std::tie(x.second.start, x.second.finish, x.first) <
           std::tie(y.second.start, y.second.finish, y.first);
  });
  std::vector<ScheduleRow> out;
  out.reserve(rows.size());
  for (auto& [_, row] : rows) out.push_back(std::move(row));
  return Rows(std::move(out));
}

// Fills each row's predecessor texts from the effective relations that hold
// for the project's model, naming only predecessors that are rows themselves.
void fill_predecessors(const ProjectModel& pm, std::vector<ScheduleRow>& rows) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].act_id, i);

  const ModelSelection selection = project_selection(pm);
  for (const Relation& rel : effective_relations(pm.tpl)) {
    if (!relation_applies(selection, rel)) continue;
    auto succ = index.find(rel.succ);
    if (succ == index.end() || !index.contains(rel.pred)) continue;
    rows[succ->second].preds.push_back(predecessor_text(rel));
  }
}

// The WBS groups of the rows with the smallest export order of each, from
// the model when every activity of those groups has one (a group is never
// split by the scope: the model holds all of it or none), else none.
std::optional<std::vector<SchedulePhase>> phases_from_model(
    const ProjectModel& pm, const std::unordered_set<std::string_view>& used) {
  std::unordered_map<std::string_view, std::int64_t> order;
  for (const Activity& a : pm.tpl.activities) {
    if (!used.contains(a.wbs)) continue;
    if (!a.wbs_order || a.wbs.empty()) return std::nullopt;
    auto [it, fresh] = order.try_emplace(a.wbs, *a.wbs_order);
    if (!fresh) it->second = std::min(it->second, *a.wbs_order);
  }
  // A row of a group the model no longer holds (results older than a change
  // of scope): only the database knows that group's activities.
  if (order.size() != used.size()) return std::nullopt;
  std::vector<SchedulePhase> phases;
  for (const auto& [wbs, first] : order) phases.push_back({std::string(wbs), first, ""});
  std::sort(phases.begin(), phases.end(), [](const SchedulePhase& a, const SchedulePhase& b) {
    return std::tie(a.order, a.wbs) < std::tie(b.order, b.wbs);
  });
  return phases;
}

Result<std::vector<SchedulePhase>> build_phases(sql::Connection& db, std::int64_t project_id,
                                                const ProjectModel& pm,
                                                const std::vector<ScheduleRow>& rows) {
  std::unordered_set<std::string_view> used;
  for (const ScheduleRow& r : rows) used.insert(r.wbs);
  ORVEL_ASSIGN(auto names, template_wbs_rows(db, pm.model.basement));
  if (auto phases = phases_from_model(pm, used)) {
    for (SchedulePhase& phase : *phases) {
      auto name = names.find(phase.wbs);
      phase.name = name != names.end() ? name->second : phase.wbs;
    }
    return std::move(*phases);
  }

  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT COALESCE(wbs,''), min(COALESCE(wbs_order, seq)) FROM "
                                 "prj_activities WHERE project_id=? GROUP BY wbs ORDER BY 2, 1"));
  ORVEL_TRY(st.bind_all(project_id));
  std::vector<SchedulePhase> phases;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    SchedulePhase phase;
    ORVEL_TRY(sql::read_columns(r, phase.wbs, phase.order));
    if (!used.contains(phase.wbs)) return ok();
    auto name = names.find(phase.wbs);
    phase.name = name != names.end() ? name->second : phase.wbs;
    phases.push_back(std::move(phase));
    return ok();
  }));
  return phases;
}

}  // namespace

std::string predecessor_text(const Relation& rel) {
  std::string out = rel.pred + " " + std::string(rel_kind_text(rel.kind));
  if (rel.lag > 0) out += '+';
  if (rel.lag != 0) out += std::to_string(rel.lag);
  return out;
}

Result<ProjectSchedule> load_schedule(sql::Connection& db, std::int64_t project_id) {
  ProjectSchedule view;
  {
    ORVEL_TRY(require_live_project(db, project_id));
    ORVEL_ASSIGN(std::optional<ProjectSummary> head, project_summary(db, project_id));
    // Live yet not listed: its villa model has left the catalogue.
    if (!head) return fail("النموذج غير موجود");
    view.project = std::move(*head);
  }
  if (view.project.kind == "scratch") {
    ORVEL_ASSIGN(std::vector<ScheduleRow> rows, read_rows(db, project_id));
    ORVEL_ASSIGN(view, scratch_activity_rows(db, std::move(view.project), std::move(rows)));
  } else {
    ORVEL_ASSIGN(std::shared_ptr<const ProjectModel> pm, shared_project_model(db, project_id));
    ORVEL_ASSIGN(std::optional<std::vector<ScheduleRow>> rows, rows_from_model(db, *pm));
    if (rows) {
      view.rows = std::move(*rows);
    } else {
      ORVEL_ASSIGN(view.rows, read_rows(db, project_id));
    }
    for (ScheduleRow& row : view.rows) {
      put_basement_word(row.name, pm->model.basement);
      put_basement_word(row.floor, pm->model.basement);
    }
    fill_predecessors(*pm, view.rows);
    ORVEL_ASSIGN(view.phases, build_phases(db, project_id, *pm, view.rows));
  }
  ORVEL_TRY(attach_active_baseline(db, project_id, view));
  return view;
}

}  // namespace orvel
