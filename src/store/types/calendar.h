// Working calendars as the calendar store takes and returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "engine/model.h"
#include "store/records.h"  // RamadanPeriod and its field list

namespace orvel {

// The operations of one change to one working calendar.
struct CalendarEditOps {
  // As the first alternative of CalendarEdit, this is what a default-constructed edit holds: a
  // Weekend with `fri_sat` false. An edit that was never filled in is therefore a real operation,
  // not an empty one.
  struct Weekend {
    bool fri_sat = false;
  };
  // Has the same layout as SummerMode, yet must remain a type of its own: the variant tells its
  // alternatives apart by type, and the JSON tag is bound to that type. With `mode` 1 in both,
  // only the "op" value "ramadan_mode" or "summer_mode" separates them.
  struct RamadanMode {
    int64_t mode = 0;
  };
  struct SummerMode {
    int64_t mode = 0;
  };
  // Carries the wanted state, not a toggle, so the sender has to set `enabled` explicitly; left
  // alone it means false.
  struct Kind {
    std::string key;
    bool enabled = false;
  };
  // The day is given by both `key` and its present `date`, since HolidayDayView entries each hold
  // one date and several of them can carry the same key.
  struct MoveOfficial {
    std::string key;
    int64_t date = 0;
    int64_t new_date = 0;
  };
  // Shares its name with orvel::RamadanPeriod from store/records.h. Inside CalendarEditOps and
  // CalendarEdit the plain name means this one, and its JSON record name is qualified to keep the
  // two apart.
  struct RamadanPeriod {
    int64_t start = 0;
    int64_t new_start = 0;
    // Unsigned, so a negative length cannot be expressed; zero still can, and is the default.
    uint32_t days = 0;
  };
  struct AddEmergency {
    int64_t date = 0;
    // Absent and empty are different values here; HolidayDayView keeps the same distinction when
    // the day is returned.
    std::optional<std::string> name;
  };
  struct RemoveEmergency {
    int64_t date = 0;
  };
};

// One change to one working calendar; the JSON key "op" selects the
// operation, in this order.
struct CalendarEdit : std::variant<CalendarEditOps::Weekend, CalendarEditOps::RamadanMode,
                                   CalendarEditOps::SummerMode, CalendarEditOps::Kind,
                                   CalendarEditOps::MoveOfficial, CalendarEditOps::RamadanPeriod,
                                   CalendarEditOps::AddEmergency, CalendarEditOps::RemoveEmergency>,
                      CalendarEditOps {
  using variant::variant;
};

// `key` and `enabled` are the same pair that CalendarEditOps::Kind takes, so a row holds what is
// needed to send a change back. `name` and `count` exist only in the view.
struct HolidayKindView {
  std::string key;
  std::optional<std::string> name;
  bool enabled = false;
  int64_t count = 0;
};

// One row type serves both CalendarView::official and CalendarView::emergency.
struct HolidayDayView {
  int64_t date = 0;
  std::optional<std::string> name;
  std::optional<std::string> key;  // none for an emergency day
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
  // Bare dates, without the name and key that `official` entries have.
  std::vector<int64_t> fixed;
  // This is orvel::RamadanPeriod from store/records.h, as CalendarView does not derive from
  // CalendarEditOps and so does not see the nested type.
  std::vector<RamadanPeriod> ramadan;
  std::vector<HolidayDayView> emergency;
  std::vector<int64_t> built;
  // A list of strings, whereas CalendarListItem::projects is a number under the same JSON key;
  // readers must not treat the two alike.
  std::vector<std::string> projects;
};

// One project rescheduled because of a calendar change.
struct ProjectCalendarChange {
  int64_t project_id = 0;
  std::string code;
  // A project may have had no finish before the change, while the rescheduled one has a value.
  // Check this for presence before working out a shift from it.
  std::optional<int64_t> old_finish;
  int64_t new_finish = 0;
};

struct CalendarListItem {
  int64_t id = 0;
  std::string name;
  bool is_default = false;
  int64_t projects = 0;
};

// Returns the whole calendar with the edit's effect on projects, so a caller can replace its copy
// instead of patching it. An empty `recalc` lists no rescheduled project.
struct CalendarEditResult {
  CalendarView view;
  std::vector<ProjectCalendarChange> recalc;
};

// JSON field lists, in declaration order.
ORVEL_JSON_NAMED_RECORD(CalendarEdit::Weekend, "CalendarEdit::Weekend",
                        field("fri_sat", &T::fri_sat))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::RamadanMode, "CalendarEdit::RamadanMode",
                        field("mode", &T::mode))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::SummerMode, "CalendarEdit::SummerMode",
                        field("mode", &T::mode))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::Kind, "CalendarEdit::Kind", field("key", &T::key),
                        field("enabled", &T::enabled))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::MoveOfficial, "CalendarEdit::MoveOfficial",
                        field("key", &T::key), field("date", &T::date),
                        field("new_date", &T::new_date))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::RamadanPeriod, "CalendarEdit::RamadanPeriod",
                        field("start", &T::start), field("new_start", &T::new_start),
                        field("days", &T::days))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::AddEmergency, "CalendarEdit::AddEmergency",
                        field("date", &T::date), field("name", &T::name))
ORVEL_JSON_NAMED_RECORD(CalendarEdit::RemoveEmergency, "CalendarEdit::RemoveEmergency",
                        field("date", &T::date))
ORVEL_JSON_TAGGED(CalendarEdit, "op", alternative<CalendarEdit::Weekend>("weekend"),
                  alternative<CalendarEdit::RamadanMode>("ramadan_mode"),
                  alternative<CalendarEdit::SummerMode>("summer_mode"),
                  alternative<CalendarEdit::Kind>("kind"),
                  alternative<CalendarEdit::MoveOfficial>("move_official"),
                  alternative<CalendarEdit::RamadanPeriod>("ramadan_period"),
                  alternative<CalendarEdit::AddEmergency>("add_emergency"),
                  alternative<CalendarEdit::RemoveEmergency>("remove_emergency"))
ORVEL_JSON_RECORD(HolidayKindView, field("key", &T::key), field("name", &T::name),
                  field("enabled", &T::enabled), field("count", &T::count))
ORVEL_JSON_RECORD(HolidayDayView, field("date", &T::date), field("name", &T::name),
                  field("key", &T::key))
ORVEL_JSON_RECORD(CalendarView, field("id", &T::id), field("name", &T::name),
                  field("fri_sat", &T::fri_sat), field("ramadan_mode", &T::ramadan_mode),
                  field("summer_mode", &T::summer_mode), field("kinds", &T::kinds),
                  field("official", &T::official), field("fixed", &T::fixed),
                  field("ramadan", &T::ramadan), field("emergency", &T::emergency),
                  field("built", &T::built), field("projects", &T::projects))
ORVEL_JSON_RECORD(ProjectCalendarChange, field("project_id", &T::project_id),
                  field("code", &T::code), field("old_finish", &T::old_finish),
                  field("new_finish", &T::new_finish))
ORVEL_JSON_RECORD(CalendarListItem, field("id", &T::id), field("name", &T::name),
                  field("is_default", &T::is_default), field("projects", &T::projects))
ORVEL_JSON_RECORD(CalendarEditResult, field("view", &T::view), field("recalc", &T::recalc))

}  // namespace orvel
