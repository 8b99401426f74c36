#include "store/schedule_view.h"

#include <algorithm>
#include <string_view>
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
                        "    WHERE r.project_id=? ORDER BY r.start, r.finish, a.seq"));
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

// Fills each row's predecessor texts from the effective relations that hold
// for the project's model, naming only predecessors that are rows themselves.
Status fill_predecessors(sql::Connection& db, std::int64_t project_id,
                         std::vector<ScheduleRow>& rows, BasementKind& basement) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].act_id, i);

  ORVEL_ASSIGN(ProjectModel pm, load_project_model(db, project_id));
  basement = pm.model.basement;
  const ModelSelection selection = project_selection(pm);
  for (const Relation& rel : effective_relations(pm.tpl)) {
    if (!relation_applies(selection, rel)) continue;
    auto succ = index.find(rel.succ);
    if (succ == index.end() || !index.contains(rel.pred)) continue;
    rows[succ->second].preds.push_back(predecessor_text(rel));
  }
  return ok();
}

Result<std::vector<SchedulePhase>> build_phases(sql::Connection& db, std::int64_t project_id,
                                                const std::vector<ScheduleRow>& rows,
                                                BasementKind basement) {
  std::unordered_set<std::string_view> used;
  for (const ScheduleRow& r : rows) used.insert(r.wbs);
  ORVEL_ASSIGN(auto names, template_wbs_rows(db, basement));

  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT COALESCE(wbs,''), min(COALESCE(wbs_order, seq)) FROM "
                                 "prj_activities WHERE project_id=? GROUP BY wbs ORDER BY 2"));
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
  if (rel.lag > 0) out += "+" + std::to_string(rel.lag);
  if (rel.lag < 0) out += std::to_string(rel.lag);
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
  ORVEL_ASSIGN(std::vector<ScheduleRow> rows, read_rows(db, project_id));
  if (view.project.kind == "scratch") {
    ORVEL_ASSIGN(view, scratch_activity_rows(db, std::move(view.project), std::move(rows)));
  } else {
    view.rows = std::move(rows);
    BasementKind basement = BasementKind::None;
    ORVEL_TRY(fill_predecessors(db, project_id, view.rows, basement));
    ORVEL_ASSIGN(view.phases, build_phases(db, project_id, view.rows, basement));
  }
  ORVEL_TRY(attach_active_baseline(db, project_id, view));
  return view;
}

}  // namespace orvel
