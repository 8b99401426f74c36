// The commands that act on whole projects: create, copy, delete, descriptive
// data, dates, phase scope, working calendar, recalculation, and the lists
// the page reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/calendar.h"
#include "store/types/project.h"

namespace orvel {

struct AppState;

inline constexpr std::string_view kCodeAndName = "أدخل رقم المشروع واسمه";
inline constexpr std::string_view kStartOrFooting = "أدخل تاريخ البداية أو تاريخ القواعد";

Result<CalcSummary> create_project(AppState& state, NewProjectInput input);
// A copy under a new code and name, made the acting user's; leaves no undo step.
Result<CalcSummary> duplicate_project(AppState& state, std::int64_t project_id, std::string code,
                                      std::string name);
Result<std::string> delete_project(AppState& state, std::int64_t project_id);
Status set_project_info(AppState& state, std::int64_t project_id, std::string name,
                        std::optional<std::string> client, PlotInfo plot);
Result<CalcSummary> set_project_dates(AppState& state, std::int64_t project_id,
                                      std::optional<std::int64_t> start,
                                      std::optional<std::int64_t> target,
                                      std::optional<std::int64_t> footing);
Result<CalcSummary> set_project_scope(AppState& state, std::int64_t project_id, double start_phase,
                                      std::optional<double> end_phase);
// Moves the project to the calendar and reschedules it: one undo step.
Result<ProjectCalendarChange> set_project_calendar(AppState& state, std::int64_t project_id,
                                                   std::int64_t calendar_id);
Result<CalcSummary> calculate_project(AppState& state, std::int64_t project_id);
Result<std::vector<ProjectSummary>> list_projects(AppState& state);
Result<std::vector<ModelChoice>> list_models(AppState& state);
Result<std::vector<PhaseChoice>> phase_choices(AppState& state, std::int64_t model_idx);
Result<ProjectSchedule> project_schedule(AppState& state, std::int64_t project_id);
Result<std::vector<Milestone>> upcoming_milestones(AppState& state, std::int64_t from,
                                                   std::int64_t limit);

}  // namespace orvel
