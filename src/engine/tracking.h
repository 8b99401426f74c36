// Tracking: grades recorded site progress against a schedule at a data date,
// with one short status text per activity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/calendar.h"
#include "engine/cpm.h"
#include "engine/model.h"

namespace orvel {

// What was recorded on site for one activity.
struct ActualProgress {
  std::optional<Day> actual_start;
  std::optional<Day> actual_finish;
  std::optional<double> pct;  // share done, 1 = 100 %
};

// Recorded progress by activity id; activities without an entry recorded nothing.
using ProgressMap = std::unordered_map<std::string, ActualProgress>;

// A logic link seen by tracking: (predecessor id, successor id).
using TrackLink = std::pair<std::string, std::string>;

// One graded activity; fields in the order the page receives them.
struct TrackStatus {
  std::string id;
  Day planned_start = 0;
  Day planned_finish = 0;
  std::int64_t dur = 0;
  bool critical = false;
  bool started = false;       // an actual start, an actual finish or a share above 0
  bool implied_done = false;  // some successor started or is itself implied done
  double actual = 0;          // share of work done, 0 to 1
  double expected = 0;        // share planned to be done at the data date, 0 to 1
  std::string status;
  std::optional<std::int64_t> delay;  // calendar days past the date that matters
  bool late = false;                  // the status begins with kLatePrefix
};

// The status texts.
inline constexpr std::string_view kStatusFinishBeforeStart = "✖ النهاية قبل البداية";
inline constexpr std::string_view kStatusFinishedLate = "✔ خلص متأخر";
inline constexpr std::string_view kStatusFinishedEarly = "✔ خلص بدري";
inline constexpr std::string_view kStatusFinished = "✔ خلص";
inline constexpr std::string_view kStatusFinishedNoDate = "✔ خلص (اكتب تاريخ النهاية)";
inline constexpr std::string_view kStatusOverdue = "● متأخر — كان مفروض يخلص";
inline constexpr std::string_view kStatusBehind = "● متأخر عن الخطة";
inline constexpr std::string_view kStatusAhead = "● متقدم عن الخطة";
inline constexpr std::string_view kStatusOnPlan = "● شغال في الموعد";
inline constexpr std::string_view kStatusImpliedDone = "⚠ مش متسجل (اتحسب خلص)";
inline constexpr std::string_view kStatusNotStartedLate = "● متأخر — ما بدأش";
inline constexpr std::string_view kStatusNotYet = "○ لسه";
inline constexpr std::string_view kStatusStartsSoon = "○ يبدأ قريب";
inline constexpr std::string_view kLatePrefix = "● متأخر";

// One status per row, in row order. Links whose ids are not both rows are
// ignored.
std::vector<TrackStatus> tracking_status(const std::vector<CpmRow>& rows,
                                         const std::vector<TrackLink>& links,
                                         const ProgressMap& progress, Day data_date,
                                         const WorkCalendar& calendar);

// tracking_status with the links of a template project: its effective
// relations that apply to the selection.
std::vector<TrackStatus> track_template(const Template& tpl, const ModelSelection& selection,
                                        const std::vector<CpmRow>& rows,
                                        const ProgressMap& progress, Day data_date,
                                        const WorkCalendar& calendar);

}  // namespace orvel
