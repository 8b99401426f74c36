/*
 * Builds the tracking view of one project from its stored inputs and a status date. Both public
 * functions go through tracking_of, which settles the date, checks that the project is live and
 * picks the path for its kind. Each path computes a schedule, has the engine grade it against the
 * recorded progress, and joins labels and actuals to the resulting statuses by activity id. The
 * lines are then sorted, and delays and baseline dates are added only if the caller wants them.
 */
#include "store/tracking.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tracking.h"
#include "store/baseline.h"
#include "store/calendar_load.h"
#include "store/projects.h"
#include "store/scratch_input.h"
#include "store/scratch_view.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

// Keys the progress rows by activity id. An activity without a row is absent from the map, which
// make_line takes as nothing recorded.
Result<ProgressMap> load_progress_map(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT act_id,actual_start,actual_finish,pct FROM prj_progress "
                          "WHERE project_id=?",
                          project_id));
  ProgressMap out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    std::string act_id;
    ActualProgress p;
    ORVEL_TRY(sql::read_columns(r, act_id, p.actual_start, p.actual_finish, p.pct));
    out.insert_or_assign(std::move(act_id), p);
    return ok();
  }));
  return out;
}

// The labels a line takes from its activity.
struct Labels {
  // These views own no text: they point into the activity they were taken from, which has to
  // outlive them until make_line has copied them into the line.
  std::string_view name, wbs, department, executor, floor;
};

// Moves the engine's status into the base part of the line, then fills in the rest. The progress
// lookup uses line.id because `status` has been moved from by then. Without a progress row the
// actual dates and percentage keep their defaults.
TrackingLine make_line(TrackStatus status, const Labels& labels, const ProgressMap& progress) {
  TrackingLine line;
  static_cast<TrackStatus&>(line) = std::move(status);
  line.name = labels.name;
  line.wbs = labels.wbs;
  line.department = labels.department;
  line.executor = labels.executor;
  line.floor = labels.floor;
  auto p = progress.find(line.id);
  if (p != progress.end()) {
    line.actual_start = p->second.actual_start;
    line.actual_finish = p->second.actual_finish;
    line.pct = p->second.pct;
  }
  return line;
}

// How a template project's model is had: the kept one (read in place rather
// than copied), or one read afresh for this view alone.
enum class ModelSource { kept, once };

// Both sources end as a shared pointer to a const model, so template_lines can read either in the
// same way.
Result<std::shared_ptr<const ProjectModel>> project_model(sql::Connection& db,
                                                          std::int64_t project_id,
                                                          ModelSource source) {
  if (source == ModelSource::kept) return shared_project_model(db, project_id);
  ORVEL_ASSIGN(ProjectModel pm, read_project_model_once(db, project_id));
  return std::make_shared<const ProjectModel>(std::move(pm));
}

Result<std::vector<TrackingLine>> template_lines(sql::Connection& db, std::int64_t project_id,
                                                 Day status_date, ModelSource source) {
  // The pointer must be held to the end of the function, since `pm`, the keys of `by_id` and the
  // labels all refer into the model.
  ORVEL_ASSIGN(std::shared_ptr<const ProjectModel> model, project_model(db, project_id, source));
  const ProjectModel& pm = *model;
  ORVEL_ASSIGN(ModelSchedule schedule, schedule_project_model(pm));
  ORVEL_ASSIGN(ProgressMap progress, load_progress_map(db, project_id));
  std::vector<TrackStatus> statuses = track_template(
      pm.tpl, project_selection(pm), schedule.schedule.rows, progress, status_date, pm.calendar);

  std::unordered_map<std::string_view, const Activity*> by_id;
  by_id.reserve(pm.tpl.activities.size());
  for (const Activity& a : pm.tpl.activities) by_id.emplace(a.id, &a);
  std::vector<TrackingLine> lines;
  lines.reserve(statuses.size());
  for (TrackStatus& s : statuses) {
    // A status whose id is not among the activities still gets a line, with empty labels.
    Labels labels;
    if (auto it = by_id.find(s.id); it != by_id.end()) {
      const Activity& a = *it->second;
      labels = {a.name, a.wbs, a.department, a.executor, a.floor};
    }
    TrackingLine& line = lines.emplace_back(make_line(std::move(s), labels, progress));
    // Changes the line's own copies of the text, because the model may be the kept one that others
    // share.
    put_basement_word(line.name, pm.model.basement);
    put_basement_word(line.floor, pm.model.basement);
  }
  return lines;
}

// Gathers the same inputs as template_lines, but from separate queries, as a scratch project is
// not read through a ProjectModel.
Result<std::vector<TrackingLine>> scratch_lines(sql::Connection& db, std::int64_t project_id,
                                                Day status_date) {
  ORVEL_ASSIGN(ModelSchedule schedule, compute_scratch_schedule(db, project_id));
  ORVEL_ASSIGN(std::int64_t calendar_id,
               sql::query_i64(db, "SELECT calendar_id FROM projects WHERE id=?", project_id));
  ORVEL_ASSIGN(std::vector<ScratchRelation> relations, list_scratch_relations(db, project_id));
  ORVEL_ASSIGN(std::vector<ScratchActivityRow> activities, list_scratch_activities(db, project_id));
  ORVEL_ASSIGN(ProgressMap progress, load_progress_map(db, project_id));
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));

  std::vector<TrackLink> links;
  links.reserve(relations.size());
  // The engine gets only the two ends of each relation. Their strings are moved out, so
  // `relations` must not be read after this loop.
  for (ScratchRelation& rel : relations)
    links.emplace_back(std::move(rel.pred), std::move(rel.succ));
  std::vector<TrackStatus> statuses =
      tracking_status(schedule.schedule.rows, links, progress, status_date, calendar);

  std::unordered_map<std::string_view, const ScratchActivityRow*> by_id;
  by_id.reserve(activities.size());
  for (const ScratchActivityRow& a : activities) by_id.emplace(a.act_id, &a);
  std::vector<TrackingLine> lines;
  lines.reserve(statuses.size());
  // Only name, WBS code and department are taken over. Executor and floor stay empty here even
  // when the activity row has them, and a NULL department gives an empty label.
  for (TrackStatus& s : statuses) {
    Labels labels;
    if (auto it = by_id.find(s.id); it != by_id.end()) {
      const ScratchActivityRow& a = *it->second;
      labels.name = a.name;
      labels.wbs = a.wbs_code;
      if (a.department) labels.department = *a.department;
    }
    lines.push_back(make_line(std::move(s), labels, progress));
  }
  return lines;
}

// Whether each line gets its delay and its active-baseline dates.
enum class Extras { delays_and_baseline, none };

// `source` matters only for template projects; scratch projects are read in the same way whatever
// its value.
Result<ProjectTracking> tracking_of(sql::Connection& db, std::int64_t project_id, Day today,
                                    ModelSource source, Extras extras) {
  ProjectTracking view;
  {
    // This query comes first, so an unknown id fails with kNoRows. A soft-deleted project still
    // has its row, gets past this point, and is refused by require_live_project below.
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db, "SELECT data_date FROM projects WHERE id=?", project_id));
    ORVEL_ASSIGN(bool found, st.step());
    if (!found) return fail(sql::kNoRows);
    ORVEL_ASSIGN(std::optional<std::int64_t> data_date, st.opt_i64(0));
    // A stored date wins over `today`: with 46035 stored and 46100 passed, the status date is
    // 46035.
    view.data_date = data_date.value_or(today);
  }
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  if (kind == "scratch") {
    ORVEL_ASSIGN(view.lines, scratch_lines(db, project_id, view.data_date));
  } else {
    ORVEL_ASSIGN(view.lines, template_lines(db, project_id, view.data_date, source));
  }
  // The lines are large: their order is settled on indexes, then they move once.
  std::vector<std::size_t> order(view.lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Compares the lines in place, so none may move until the sort is done. For lines with start and
  // finish (10,12), (8,9) and (10,11) the order becomes 1, 2, 0: the earliest start leads, and the
  // finish decides between the other two.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const TrackingLine& a = view.lines[i];
    const TrackingLine& b = view.lines[j];
    if (a.planned_start != b.planned_start) return a.planned_start < b.planned_start;
    return a.planned_finish < b.planned_finish;
  });
  std::vector<TrackingLine> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(view.lines[i]));
  view.lines = std::move(sorted);
  // Runs after the lines are built and sorted, as it works on the whole view.
  if (extras == Extras::delays_and_baseline)
    ORVEL_TRY(attach_delays_and_baseline(db, project_id, view));
  return view;
}

}  // namespace

Result<ProjectTracking> load_tracking(sql::Connection& db, std::int64_t project_id, Day today) {
  return tracking_of(db, project_id, today, ModelSource::kept, Extras::delays_and_baseline);
}

// For a scratch project this differs from load_tracking only in leaving out delays and baseline
// dates, since the model source is not used there.
Result<ProjectTracking> phone_tracking(sql::Connection& db, std::int64_t project_id, Day today) {
  return tracking_of(db, project_id, today, ModelSource::once, Extras::none);
}

}  // namespace orvel
