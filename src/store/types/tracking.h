// The tracking view of a project: the engine's status of each activity,
// joined with the activity's names, recorded progress, delay and baseline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/tracking.h"
#include "store/types/project.h"

namespace orvel {

// One activity's tracking line: the status members first, then its own, in
// one flat object.
struct TrackingLine : TrackStatus {
  // The JSON list of TrackingLine repeats the TrackStatus members by hand before this one. A
  // member added to TrackStatus must go into both lists below, or the tracking lines will be
  // written without it.
  std::string name;
  std::string wbs;
  std::string department;
  std::string executor;
  std::string floor;
  // The recorded dates, kept apart from the planned ones in the status part. Either can be empty
  // alone: an activity under way has a start and no finish.
  std::optional<int64_t> actual_start;
  std::optional<int64_t> actual_finish;
  // The recorded figure, separate from actual and expected in the status part. Empty means nothing
  // was recorded, so a test of the optional is true for a recorded 0.
  std::optional<double> pct;
  // Cause and note are independent of each other and of the delay in the status part, so a late
  // activity may have neither.
  std::optional<std::string> delay_cause;
  std::optional<std::string> delay_note;
  // Held per line, so an activity can lack baseline dates even when the project has a baseline.
  std::optional<int64_t> bl_start;
  std::optional<int64_t> bl_finish;
};

// One data date applies to the whole list, so lines taken from two different results should not be
// mixed.
struct ProjectTracking {
  int64_t data_date = 0;
  std::vector<TrackingLine> lines;
  // Empty when the project has no baseline; the lines are still usable then.
  std::optional<BaselineInfo> baseline;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(TrackStatus, field("id", &T::id), field("planned_start", &T::planned_start),
                  field("planned_finish", &T::planned_finish), field("dur", &T::dur),
                  field("critical", &T::critical), field("started", &T::started),
                  field("implied_done", &T::implied_done), field("actual", &T::actual),
                  field("expected", &T::expected), field("status", &T::status),
                  field("delay", &T::delay), field("late", &T::late))
ORVEL_JSON_RECORD(TrackingLine, field("id", &T::id), field("planned_start", &T::planned_start),
                  field("planned_finish", &T::planned_finish), field("dur", &T::dur),
                  field("critical", &T::critical), field("started", &T::started),
                  field("implied_done", &T::implied_done), field("actual", &T::actual),
                  field("expected", &T::expected), field("status", &T::status),
                  field("delay", &T::delay), field("late", &T::late), field("name", &T::name),
                  field("wbs", &T::wbs), field("department", &T::department),
                  field("executor", &T::executor), field("floor", &T::floor),
                  field("actual_start", &T::actual_start),
                  field("actual_finish", &T::actual_finish), field("pct", &T::pct),
                  field("delay_cause", &T::delay_cause), field("delay_note", &T::delay_note),
                  field("bl_start", &T::bl_start), field("bl_finish", &T::bl_finish))
ORVEL_JSON_RECORD(ProjectTracking, field("data_date", &T::data_date), field("lines", &T::lines),
                  field("baseline", &T::baseline))

}  // namespace orvel
