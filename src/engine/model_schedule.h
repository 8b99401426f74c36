// Scheduling the company template for one villa model: which activities and
// links belong to the model, bypassing cancelled activities, durations for
// the model, and anchoring on the start date or on the footing date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "engine/calendar.h"
#include "engine/cpm.h"
#include "engine/model.h"

namespace orvel {

// Typed durations of a project, by activity id; they replace the computed ones.
using ManualDurations = std::unordered_map<std::string, double>;

// The project's dates as optional day numbers.
struct ProjectDates {
  std::optional<Day> start = std::nullopt;
  std::optional<Day> target = std::nullopt;
  std::optional<Day> footing = std::nullopt;
};

struct ModelSchedule {
  ScheduleResult schedule;             // the final pass
  Day start = 0;                       // the start day of the final pass
  std::int64_t footing_offset = 0;     // first-pass ef of the footing predecessor
  std::int64_t footing_min_start = 0;  // minimum start given to the footing works
  bool footing_found = false;          // the first pass scheduled the footing check
};

// Not disabled, mask allows the position, roof condition holds.
bool relation_applies(const ModelSelection& selection, const Relation& relation);

// Mask allows the position, kept until at least the phase, roof condition
// holds, not cancelled.
bool activity_applies(const ModelSelection& selection, const Activity& activity);

// The template's enabled relations with every cancelled activity bypassed:
// each link into it joined with each link out of it. Untouched relations come
// first in template order, then the bypass links in the order they were made.
std::vector<Relation> effective_relations(const Template& tpl);

// Working days of an applying activity on this model (0 when it does not
// apply): manual value, else roof, basement or default duration, scaled when
// the activity scales with the model; rounded half away from zero.
std::int64_t activity_duration(const Activity& activity, const VillaModel& model,
                               const ModelSelection& selection, double scale,
                               const ManualDurations& manual);

// One scheduling pass from a given start day; `footing_min_start` (when not
// 0) holds the footing works back. Fails with the loop message on a cycle.
Result<ScheduleResult> schedule_model_pass(const Template& tpl, const VillaModel& model,
                                           const ModelSelection& selection, double scale,
                                           const ManualDurations& manual,
                                           const WorkCalendar& calendar, Day start,
                                           std::optional<Day> target,
                                           std::int64_t footing_min_start);

// The project's schedule, anchored on its start day or, with a footing day
// only, so that the footing works begin on the footing day.
Result<ModelSchedule> schedule_model(const Template& tpl, const VillaModel& model,
                                     const ModelSelection& selection, double scale,
                                     const ManualDurations& manual, const WorkCalendar& calendar,
                                     const ProjectDates& dates);

}  // namespace orvel
