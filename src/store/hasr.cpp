/*
 * Writes a project out as an exchange file and reads such a file back as a preview. export_hasr
 * recalculates the project, loads its schedule, calendar and, where there is one, its villa model,
 * then fills an HxFile that write_hx_file turns into text. read_hasr goes the other way: it parses
 * the text, has propose_model compare the project with the catalogue and returns the suggestion
 * together with counts, plot and project. Failures on either path come back through the Result.
 */
#include "store/hasr.h"

#include <algorithm>
#include <map>

#include "core/days.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/export_names.h"
#include "store/form_lists.h"
#include "store/projects.h"
#include "store/schedule_view.h"

namespace orvel {
namespace {

// These words go into the file, so changing one changes the format. Values other than Half and
// Full are written as "none".
std::string_view basement_text(BasementKind k) {
  switch (k) {
    case BasementKind::Half:
      return "half";
    case BasementKind::Full:
      return "full";
    default:
      return "none";
  }
}

std::string_view roof_text(RoofKind k) {
  switch (k) {
    case RoofKind::Stair:
      return "stair";
    case RoofKind::Quarter:
      return "quarter";
    case RoofKind::Half:
      return "half";
    default:
      return "none";
  }
}

// The floors a villa model has, lowest first.
std::vector<HxFloor> model_floors(const VillaModel& m) {
  // The ground floor is added whatever m.floors says, and counts above 4 add nothing further. A
  // half basement, floors = 3 and a roof give القبو, الأرضي, الأول, الثاني, السطح.
  std::vector<HxFloor> out;
  auto add = [&](std::string_view name, std::string_view kind) {
    out.push_back({std::string(name), std::string(kind), std::nullopt, std::nullopt});
  };
  if (m.basement == BasementKind::Full) add("السرداب", "basement");
  if (m.basement == BasementKind::Half) add("القبو", "basement");
  add("الأرضي", "ground");
  if (m.floors >= 2) add("الأول", "upper");
  if (m.floors >= 3) add("الثاني", "upper");
  if (m.floors >= 4) add("الثالث", "upper");
  if (m.roof != RoofKind::None) add("السطح", "roof");
  return out;
}

HxModel file_model(const VillaModel& m) {
  return {static_cast<std::int64_t>(m.index), m.name, std::string(basement_text(m.basement)),
          m.floors, std::string(roof_text(m.roof))};
}

// The file has no absent texts, so a missing one goes out empty; on the way in, plot_from_exchange
// turns blank plot texts back into absent ones.
std::string value_or_empty(const std::optional<std::string>& s) { return s.value_or(""); }

// The phases that hold activities, in phase order, each spanning its rows.
std::vector<HxPhase> file_phases(std::vector<SchedulePhase> phases,
                                 const std::vector<ScheduleRow>& rows) {
  struct Span {
    std::int64_t start, finish;
  };
  // The keys are views of the rows' wbs text, not copies, so the rows must outlive this map.
  std::map<std::string_view, Span> spans;
  for (const ScheduleRow& r : rows) {
    // A row that finishes before it starts is treated as ending on its start day: start 10 with
    // finish 9 counts as 10 to 10. file_schedule applies the same rule, so phases and activities
    // agree.
    std::int64_t finish = std::max(r.start, r.finish);
    // The first row of a wbs sets the span and later ones can only widen it: 3 to 7 followed by 1
    // to 5 gives 1 to 7.
    auto [it, fresh] = spans.try_emplace(r.wbs, Span{r.start, finish});
    if (!fresh) {
      it->second.start = std::min(it->second.start, r.start);
      it->second.finish = std::max(it->second.finish, finish);
    }
  }
  // Stable, so phases with the same order keep the sequence they came in. phases is the function's
  // own copy, and the caller's list stays as it was.
  std::stable_sort(
      phases.begin(), phases.end(),
      [](const SchedulePhase& a, const SchedulePhase& b) { return a.order < b.order; });
  std::vector<HxPhase> out;
  for (const SchedulePhase& p : phases) {
    auto it = spans.find(p.wbs);
    if (it == spans.end()) continue;
    out.push_back({p.wbs, p.name, format_day(it->second.start), format_day(it->second.finish)});
  }
  return out;
}

HxSchedule file_schedule(const ProjectSchedule& view, const WorkCalendar& calendar,
                         std::string calendar_name) {
  HxSchedule s;
  std::int64_t start = 0, finish = 0;
  bool any = false;
  s.activities.reserve(view.rows.size());
  for (const ScheduleRow& r : view.rows) {
    std::int64_t end = std::max(r.start, r.finish);
    // The first row sets both ends. Taking the minimum with the initial 0 instead would pull the
    // start of any later schedule back to day 0.
    start = any ? std::min(start, r.start) : r.start;
    finish = any ? std::max(finish, end) : end;
    any = true;
    // The values are matched to the fields by position, so their order must follow the declaration
    // of the activity type.
    s.activities.push_back({r.act_id, r.name, r.wbs, r.floor, r.department, r.dur,
                            format_day(r.start), format_day(end), r.critical});
  }
  s.start = format_day(start);
  s.finish = format_day(finish);
  s.calendar = std::move(calendar_name);
  // Turns seven flags into a list of day numbers: flags set at 5 and 6 give [5, 6].
  for (std::uint8_t d = 0; d < 7; ++d)
    if (calendar.weekend[d]) s.weekend.push_back(d);
  s.phases = file_phases(view.phases, view.rows);
  return s;
}

}  // namespace

Result<std::pair<std::string, std::string>> export_hasr(sql::Connection& db,
                                                        std::int64_t project_id,
                                                        std::string_view app_version,
                                                        std::string_view created) {
  // Must come before load_schedule, so that the schedule is read after the recalculation and not
  // before it.
  ORVEL_TRY(recalc_project_results(db, project_id));
  ORVEL_ASSIGN(ProjectSchedule view, load_schedule(db, project_id));
  // A reference into view, which therefore has to stay unmoved until the file name is built at the
  // end.
  const ProjectSummary& p = view.project;

  HxProject project;
  // For a "scratch" project no villa model is loaded, and the model and floors stay as HxProject
  // initialises them.
  if (p.kind != "scratch") {
    ORVEL_ASSIGN(ProjectModel pm, load_project_model(db, project_id));
    project.model = file_model(pm.model);
    project.floors = model_floors(pm.model);
  }
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, p.calendar_id));
  ORVEL_ASSIGN(sql::Statement name_row,
               sql::query_row(db, "SELECT name FROM calendars WHERE id=?", p.calendar_id));
  ORVEL_ASSIGN(std::string calendar_name, name_row.text(0));

  project.code = p.code;
  project.name = p.name;
  project.client = value_or_empty(p.client);
  project.plot = {value_or_empty(p.plot.company),
                  value_or_empty(p.plot.area),
                  value_or_empty(p.plot.suburb),
                  value_or_empty(p.plot.block),
                  value_or_empty(p.plot.plot_no),
                  "",
                  ""};

  HxFile file;
  file.format = "orvel-hasr";
  file.version = 1;
  file.from = "orvel";
  file.app_version = std::string(app_version);
  file.created = std::string(created);
  file.project = std::move(project);
  file.schedule = file_schedule(view, calendar, std::move(calendar_name));

  // Uses the code from the schedule's summary, because project has been moved into the file by
  // now.
  std::string name = export_file_name(p.code, "_أورفل_لحصر.ohx");
  return std::pair{std::move(name), write_hx_file(file)};
}

PlotInfo load_project_lists(const HxProject& project) {
  ExchangePlot plot;
  // The contractor belongs to the project and the other texts to its plot; it is passed along to
  // stand in for a blank company.
  plot.contractor = project.contractor;
  plot.company = project.plot.company;
  plot.area = project.plot.area;
  plot.suburb = project.plot.suburb;
  plot.block = project.plot.block;
  plot.plot_no = project.plot.plot_no;
  return plot_from_exchange(plot);
}

Result<HxPreview> read_hasr(sql::Connection& db, std::string_view text) {
  ORVEL_ASSIGN(HxFile file, read_hx_file(text));
  ORVEL_ASSIGN(std::vector<VillaModel> catalogue, load_models(db));
  // Needs file.project whole, so it runs before the moves below.
  ModelProposal proposal = propose_model(file.project, catalogue);

  HxPreview preview;
  preview.from = std::move(file.from);
  preview.created = std::move(file.created);
  preview.suggested_model = proposal.index;
  preview.suggested_reason = std::move(proposal.reason);
  // A file without a schedule is accepted and counts as zero activities.
  preview.activities = file.schedule ? file.schedule->activities.size() : 0;
  preview.quantities = file.quantities.size();
  // Still reads file.project, so it has to stay ahead of the move on the next line.
  preview.plot = load_project_lists(file.project);
  preview.project = std::move(file.project);
  return preview;
}

}  // namespace orvel
