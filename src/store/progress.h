// What happened on site and durations fixed by hand: actual dates and
// progress, delay causes, the data date, manual durations and dragging an
// activity's end. Progress and delay of an activity share one `prj_progress`
// row, which never stays behind with all five of its values empty. None of
// these recalculates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"

namespace orvel {

inline constexpr std::string_view kFinishBeforeStart = "النهاية قبل بداية النشاط";

// Replaces the actual start, actual finish and progress fraction (0..1) of an
// activity; with none of the three given, clears them.
Status save_actuals(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                    std::optional<Day> actual_start, std::optional<Day> actual_finish,
                    std::optional<double> pct);

// Replaces the delay cause (one of the seven keys) and the note (at most 300
// characters); blank texts count as absent.
Status save_delay(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                  const std::optional<std::string>& cause, const std::optional<std::string>& note);

// The date progress was last measured at.
Status update_data_date(sql::Connection& db, std::int64_t project_id, Day data_date);

// Sets (or with no value removes) the activity's manual duration.
Status set_manual_duration(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                           std::optional<double> duration);

// Fixes the duration so the activity ends on `finish` from its scheduled
// start: working days counted, both ends included, kept to 1..3650. Returns
// the stored duration.
Result<std::int64_t> resize_to_finish(sql::Connection& db, std::int64_t project_id,
                                      std::string_view act_id, Day finish);

}  // namespace orvel
