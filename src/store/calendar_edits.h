// One change to one working calendar: the weekend, the Ramadan and summer
// thinning modes, a holiday kind on or off, moving an official holiday or a
// Ramadan period, and emergency days. Each is a single statement guarded by
// its own limits; none recalculates a project or writes an audit row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "store/types/calendar.h"

namespace orvel {

// Friday and Saturday off ("0000011"), or Friday alone ("0000010").
Status set_calendar_weekend(sql::Connection& db, std::int64_t calendar_id, bool fri_sat);

// Modes 0 normal, 1 every 4th working day off, 2 every 2nd.
Status set_calendar_ramadan_mode(sql::Connection& db, std::int64_t calendar_id, std::int64_t mode);
Status set_calendar_summer_mode(sql::Connection& db, std::int64_t calendar_id, std::int64_t mode);

Status set_holiday_kind_enabled(sql::Connection& db, std::int64_t calendar_id, std::string_view key,
                                bool enabled);

// Moves one official holiday of a kind by at most 7 days either way.
Status move_official_holiday(sql::Connection& db, std::int64_t calendar_id, std::string_view key,
                             Day date, Day new_date);

// Moves a recorded Ramadan period by at most 3 days and sets its length (29
// or 30 days).
Status move_ramadan_period(sql::Connection& db, std::int64_t calendar_id, Day start, Day new_start,
                           std::int64_t days);

// An emergency closure day (day 40000 to 60000); a blank name is none.
Status add_emergency_holiday(sql::Connection& db, std::int64_t calendar_id, Day date,
                             const std::optional<std::string>& name);
Status remove_emergency_holiday(sql::Connection& db, std::int64_t calendar_id, Day date);

// Applies the edit its "op" names; answers the audit details of the change.
Result<std::string> apply_calendar_edit(sql::Connection& db, std::int64_t calendar_id,
                                        const CalendarEdit& edit);

}  // namespace orvel
