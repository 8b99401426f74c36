// The project store's input for a new template-made project, built by the
// command body from NewProjectInput once it is validated and completed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/types/project.h"

namespace orvel {

struct NewProjectRecord {
  std::string code;  // trimmed; unique among all project rows
  std::string name;  // trimmed
  std::optional<std::string> client;
  std::int64_t model_idx = 0;
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> target_date;
  std::optional<std::int64_t> footing_date;
  double start_phase = 1.0;
  std::optional<double> end_phase;  // absent: to the end of the project
  PlotInfo plot;
  std::int64_t calendar_id = 0;
  std::int64_t template_id = 0;
};

}  // namespace orvel
