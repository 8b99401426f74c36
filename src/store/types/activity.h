// Inputs that add or change one activity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace orvel {

// A custom activity added to a project made from the template.
struct NewActivity {
  std::string name;
  std::string wbs;
  std::optional<std::string> department;
  std::optional<std::string> executor;
  std::optional<std::string> floor;
  double dur = 0;
  std::optional<std::string> mask;
  std::optional<std::string> after;
  std::optional<std::string> before;
};

// New properties of one activity of the template's draft.
struct ActivityEdit {
  std::string name;
  std::string department;
  std::string executor;
  double dur_default = 0;
  // Basement kinds none, half, full: all three or none.
  std::optional<std::array<double, 3>> dur_basement;
  // Roof kinds stair, quarter, half: each may be missing.
  std::array<std::optional<double>, 3> dur_roof;
};

// A new or changed activity of a scratch project.
struct ScratchActivityInput {
  std::string act_id;
  std::string name;
  int64_t wbs_node = 0;
  int64_t dur = 0;
  std::string act_type;  // "task", "start_ms" or "finish_ms"
  std::optional<std::string> department;
  std::optional<std::string> notes;
  std::optional<int64_t> cons_start;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(NewActivity, field("name", &T::name), field("wbs", &T::wbs),
                  field("department", &T::department), field("executor", &T::executor),
                  field("floor", &T::floor), field("dur", &T::dur), field("mask", &T::mask),
                  field("after", &T::after), field("before", &T::before))
ORVEL_JSON_RECORD(ActivityEdit, field("name", &T::name), field("department", &T::department),
                  field("executor", &T::executor), field("dur_default", &T::dur_default),
                  field("dur_basement", &T::dur_basement), field("dur_roof", &T::dur_roof))
ORVEL_JSON_RECORD(ScratchActivityInput, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs_node", &T::wbs_node), field("dur", &T::dur),
                  field("act_type", &T::act_type), field("department", &T::department),
                  field("notes", &T::notes), field("cons_start", &T::cons_start))

}  // namespace orvel
