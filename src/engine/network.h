// Scheduling a free activity network (projects built from scratch): typed-in
// activities and links, not-before dates and an optional target date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "engine/calendar.h"
#include "engine/cpm.h"
#include "engine/model.h"

namespace orvel {

// Stored as "task", "start_ms", "finish_ms".
enum class ActType : std::uint8_t { task = 0, start_ms = 1, finish_ms = 2 };

struct NetActivity {
  std::string id;
  std::int64_t dur = 0;
  ActType act_type = ActType::task;
  std::optional<Day> cons_start;  // may not start before this day
};

struct NetLink {
  std::string pred;
  std::string succ;
  RelKind kind = RelKind::FS;
  std::int64_t lag = 0;
};

// The network scheduled from `start`, rows in activity order. Links naming an
// unknown id are dropped. Fails with the loop message on a cycle.
Result<ScheduleResult> schedule_network(const std::vector<NetActivity>& activities,
                                        const std::vector<NetLink>& links,
                                        const WorkCalendar& calendar, Day start,
                                        std::optional<Day> target);

}  // namespace orvel
