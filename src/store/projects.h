// One project made from the company template: its row, its copies of the
// template's activities and relations, and its stored schedule results.
//
// `recalc_project_results` is the only writer of `prj_results`: it schedules
// first and then replaces the whole set in one transaction, so a project
// always keeps the rows of its last successful calculation. Lookups by id skip
// removed projects, which then read as absent and are never written to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "engine/model.h"
#include "engine/model_schedule.h"
#include "store/result_figures.h"
#include "store/types/new_project_record.h"
#include "store/types/project.h"

namespace orvel {

// A live template-made project ready for the engine; owned by its caller.
struct ProjectModel {
  std::int64_t project_id = 0;
  std::string code;
  std::optional<Day> start_date;
  std::optional<Day> target_date;
  std::optional<Day> footing_date;
  double start_phase = 1.0;
  ModelWeights weights;
  VillaModel model;
  Template tpl;  // activities and relations trimmed by the end phase; the whole catalogue
  WorkCalendar calendar;
  ManualDurations manual_durations;
};

// The kind text ("template", "scratch", ...) of a live project: the check
// that opens every operation on one project. A missing or removed project
// fails with "المشروع غير موجود", the one place that text comes from.
Result<std::string> require_live_project(sql::Connection& db, std::int64_t project_id);

// The rules a project's dates keep, at creation and on every change: each
// given day inside the supported range, a contractual finish after the start
// and a footing start not before it. Unlike a project's own date change, a
// missing start and footing are the caller's to refuse.
Status check_project_dates(std::optional<Day> start, std::optional<Day> target,
                           std::optional<Day> footing);

// A project's code and name, wherever they enter (a new project, a copy, an
// imported file, the project's info), hold no control character: a line
// break, a tab or a NUL in a code would make every file exported under it
// unnamable, and nothing can change a code afterwards.
inline constexpr std::string_view kControlInCode =
    "رقم المشروع فيه رمز تحكم (مثل سطر جديد) — اكتبه بدونه";
inline constexpr std::string_view kControlInName =
    "اسم المشروع فيه رمز تحكم (مثل سطر جديد) — اكتبه بدونه";
Status check_project_code_and_name(std::string_view code, std::string_view name);

// Loads a template-made project for the engine (does not look at the kind).
// The model is kept beside the connection and given again while none of the
// rows it is made from changed (row_cache.h); only changed rows are read
// again. Activities come in template order (seq), custom ones after the
// template's of the same place, then by id.
Result<std::shared_ptr<const ProjectModel>> shared_project_model(sql::Connection& db,
                                                                 std::int64_t project_id);
// The same, as a copy of its own.
Result<ProjectModel> load_project_model(sql::Connection& db, std::int64_t project_id);
// The same with every row read afresh and nothing kept beside the
// connection but the villa models and calendars, which most projects
// share: for a walk over many projects, where kept rows would only be
// dropped again.
Result<ProjectModel> read_project_model_once(sql::Connection& db, std::int64_t project_id);
// The same for scheduling alone: the activity columns scheduling never reads
// (names, kinds, WBS texts, departments, floors, executors, the slot flag,
// the P6 ids and the WBS order) are left unread and empty.
Result<ProjectModel> read_schedule_model_once(sql::Connection& db, std::int64_t project_id);

// The selection of the project's villa model at its start phase.
ModelSelection project_selection(const ProjectModel& pm);

// Schedules a loaded project with the engine (no database work).
Result<ModelSchedule> schedule_project_model(const ProjectModel& pm);
// The same over CALENDAR in place of the project's own.
Result<ModelSchedule> schedule_project_model(const ProjectModel& pm, const WorkCalendar& calendar);

// The project's stored result rows in their stored order (the engine's),
// from rows kept beside the connection where they did not change. Fails when
// a row holds something other than integers (never written so here).
Result<std::vector<CpmRow>> stored_results(sql::Connection& db, std::int64_t project_id);

// New result rows of a project and how its stored rows become them: the
// changed rows rewritten in place by row id when the stored rows are the same
// activities in the same order, else every row replaced. Planned on one
// connection (a reader's snapshot) it may be written by another, as long as
// nothing was committed in between.
struct ResultWrite {
  std::int64_t project_id = 0;
  bool replace = false;
  std::vector<CpmRow> rows;                              // when replaced: all of them
  std::vector<std::pair<std::int64_t, CpmRow>> changed;  // in place: row id and new figures
  ResultFigures figures;                                 // the list's figures of the new rows
  // The latest finish of the stored rows (none without rows), when they were
  // read as figures.
  std::optional<std::optional<std::int64_t>> stored_finish;
};

// Compares ROWS with the project's stored results, read through the
// connection's kept rows, or afresh and not kept unless KEEP.
Result<ResultWrite> plan_results(sql::Connection& db, std::int64_t project_id,
                                 std::vector<CpmRow> rows, bool keep = true);

// Writes a planned change with the project's list figures and updated_at, in
// one transaction (part of the caller's when one is open).
Status write_results(sql::Connection& db, const ResultWrite& write);

// Recomputes the project's schedule and replaces its stored results and
// updated_at in one transaction; returns the engine's result unchanged. Inside
// a caller's transaction it is part of it: a later failure there takes the
// new results back with everything else.
Result<ModelSchedule> recalc_project_results(sql::Connection& db, std::int64_t project_id);

// ---- creation from the template --------------------------------------------

// Every field trimmed (any Unicode white space); an empty field becomes absent.
PlotInfo normalize_plot_info(const PlotInfo& plot);

// The message for a failed insert of a project row: the code-taken text when
// the database error mentions UNIQUE, else the database error itself.
std::string project_insert_error(std::string_view code, std::string_view db_error);

// The `version` of a `templates` row.
Result<std::int64_t> query_template_version(sql::Connection& db, std::int64_t template_id);

// Writes a new project with a copy of every activity and relation of the
// template version and its creation audit row, in one transaction; returns
// its id. The code and name (check_project_code_and_name), the phase scope
// and the dates (check_project_dates) are checked before anything is
// written.
Result<std::int64_t> insert_project_from_template(sql::Connection& db, const NewProjectRecord& rec);

// ---- list, dates, removal, milestones ---------------------------------------

// Every live project, most recently changed first (equal times: higher id first).
Result<std::vector<ProjectSummary>> list_project_summaries(sql::Connection& db);

// The list entry of one live project (none when removed, missing, or its
// villa model is not in the catalogue).
Result<std::optional<ProjectSummary>> project_summary(sql::Connection& db, std::int64_t project_id);

// Replaces the three dates after checking them; does not recalculate.
Status update_project_dates(sql::Connection& db, std::int64_t project_id, std::optional<Day> start,
                            std::optional<Day> target, std::optional<Day> footing);

// Removes a project and its live scenarios (soft delete; codes get a suffix so
// they can be used again). Returns the project's code before the removal.
Result<std::string> soft_delete_project(sql::Connection& db, std::int64_t project_id);

// Milestones (stored results of duration 0) of live projects from `from` on,
// by day and then project code.
Result<std::vector<Milestone>> list_upcoming_milestones(sql::Connection& db, Day from,
                                                        std::int64_t limit);

// ---- info and scope ---------------------------------------------------------

// Stores the trimmed name, client and plot of a live project.
Status update_project_info(sql::Connection& db, std::int64_t project_id, std::string_view name,
                           const std::optional<std::string>& client, const PlotInfo& plot);

// Checks the scope against the model's phases, stores it and writes its audit row.
Status update_project_scope(sql::Connection& db, std::int64_t project_id, double start_phase,
                            std::optional<double> end_phase);

}  // namespace orvel
