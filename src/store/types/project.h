// Projects as the project store takes and returns them: creation inputs,
// list rows, schedule views, summaries of a recalculation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The plot of a project; every part may be unknown.
struct PlotInfo {
  std::optional<std::string> company;
  std::optional<std::string> area;
  std::optional<std::string> suburb;
  std::optional<std::string> block;
  std::optional<std::string> plot_no;
};

// A project made from the published template on one villa model.
struct NewProjectInput {
  std::string code;
  std::string name;
  std::optional<std::string> client;
  uint64_t model_idx = 0;
  std::optional<int64_t> start;
  std::optional<int64_t> target;
  std::optional<int64_t> footing;
  std::optional<double> start_phase;
  std::optional<double> end_phase;
  PlotInfo plot;
};

// A project built from scratch, without the template's activities.
struct NewScratchInput {
  std::string code;
  std::string name;
  std::optional<std::string> client;
  int64_t start = 0;
  std::optional<int64_t> target;
};

// The outcome of every recalculation of a project's schedule.
struct CalcSummary {
  int64_t project_id = 0;
  uint64_t activities = 0;
  uint64_t critical = 0;
  int64_t duration_days = 0;
  int64_t start = 0;
  int64_t finish = 0;
};

// An edit's confirmation ("✔ ...") and the schedule after it.
struct EditResult {
  std::string message;
  CalcSummary calc;
};

struct UndoState {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
};

// One project as the project list shows it.
struct ProjectSummary {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> client;
  int64_t model_idx = 0;
  std::string model_name;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  int64_t activities = 0;
  int64_t critical = 0;
  std::string status;
  std::string updated_at;
  double start_phase = 1.0;
  std::optional<double> end_phase;
  PlotInfo plot;
  std::string address;
  std::optional<int64_t> start_date;
  std::optional<int64_t> target_date;
  std::optional<int64_t> footing_date;
  std::string kind;  // "template" or "scratch"
  int64_t calendar_id = 0;
  std::optional<int64_t> scenario_of;
};

// One band of activities sharing a phase code.
struct SchedulePhase {
  std::string wbs;
  int64_t order = 0;
  std::string name;
};

// One scheduled activity of a schedule view.
struct ScheduleRow {
  std::string act_id;
  std::string name;
  std::string wbs;
  std::string department;
  std::string executor;
  std::string floor;
  int64_t dur = 0;
  int64_t es = 0;
  int64_t ef = 0;
  int64_t start = 0;
  int64_t finish = 0;
  int64_t tf = 0;
  bool critical = false;
  std::optional<double> manual;
  std::vector<std::string> preds;
  std::optional<int64_t> bl_start;
  std::optional<int64_t> bl_finish;
};

struct BaselineInfo {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> data_date;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::string created_at;
  bool active = false;
  int64_t activities = 0;
};

struct ProjectSchedule {
  ProjectSummary project;
  std::vector<SchedulePhase> phases;
  std::vector<ScheduleRow> rows;
  std::optional<BaselineInfo> baseline;
};

// A phase at which a project's scope may begin or end.
struct PhaseChoice {
  std::string name;
  double order = 0;
};

struct Milestone {
  int64_t project_id = 0;
  std::string project_code;
  std::string act_id;
  std::string name;
  int64_t date = 0;
  bool critical = false;
};

struct ActivityChange {
  std::string act_id;
  std::string name;
  std::string wbs;
  double dur = 0;
};

struct RelationChange {
  int64_t seq = 0;
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
  std::string change;  // "added", "changed" or "removed"
};

// How a project made from the template deviates from it.
struct ProjectChanges {
  std::vector<ActivityChange> added;
  std::vector<ActivityChange> cancelled;
  std::vector<ActivityChange> edited;
  std::vector<RelationChange> relations;
};

// One enabled villa model of the catalogue.
struct ModelChoice {
  uint64_t index = 0;
  std::string name;
};

}  // namespace orvel
