// Working calendars as the calendar store takes and returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvel {

// One change to one working calendar; the JSON key "op" selects the variant,
// in the order of `Op`.
struct CalendarEdit {
  struct Weekend {
    bool fri_sat = false;
  };
  struct RamadanMode {
    int64_t mode = 0;
  };
  struct SummerMode {
    int64_t mode = 0;
  };
  struct Kind {
    std::string key;
    bool enabled = false;
  };
  struct MoveOfficial {
    std::string key;
    int64_t date = 0;
    int64_t new_date = 0;
  };
  struct RamadanPeriod {
    int64_t start = 0;
    int64_t new_start = 0;
    uint32_t days = 0;
  };
  struct AddEmergency {
    int64_t date = 0;
    std::optional<std::string> name;
  };
  struct RemoveEmergency {
    int64_t date = 0;
  };
  using Op = std::variant<Weekend, RamadanMode, SummerMode, Kind, MoveOfficial, RamadanPeriod,
                          AddEmergency, RemoveEmergency>;
  Op op;
};

struct HolidayKindView {
  std::string key;
  std::optional<std::string> name;
  bool enabled = false;
  int64_t count = 0;
};

struct HolidayDayView {
  int64_t date = 0;
  std::optional<std::string> name;
  std::optional<std::string> key;  // none for an emergency day
};

struct RamadanPeriod {
  int64_t start = 0;
  uint32_t days = 0;
};

// One working calendar in full.
struct CalendarView {
  int64_t id = 0;
  std::string name;
  bool fri_sat = false;
  int64_t ramadan_mode = 0;
  int64_t summer_mode = 0;
  std::vector<HolidayKindView> kinds;
  std::vector<HolidayDayView> official;
  std::vector<int64_t> fixed;
  std::vector<RamadanPeriod> ramadan;
  std::vector<HolidayDayView> emergency;
  std::vector<int64_t> built;
  std::vector<std::string> projects;
};

// One project rescheduled because of a calendar change.
struct ProjectCalendarChange {
  int64_t project_id = 0;
  std::string code;
  std::optional<int64_t> old_finish;
  int64_t new_finish = 0;
};

struct CalendarListItem {
  int64_t id = 0;
  std::string name;
  bool is_default = false;
  int64_t projects = 0;
};

struct CalendarEditResult {
  CalendarView view;
  std::vector<ProjectCalendarChange> recalc;
};

}  // namespace orvel
