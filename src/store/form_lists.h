// The fixed lists the project forms offer (areas, suburbs, blocks and the
// construction phases per basement kind), the phase list of a villa model,
// and the check of a project's phase scope against it.
//
// The lists are one JSON document linked into the program; it is parsed
// afresh on every use, so nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/project.h"

namespace orvel {

struct Phase {
  std::string name;
  double order = 1.0;
};

// The built-in lists document, bytes as linked in.
std::string_view project_lists_text();

// The lists document as a JSON value, the members of every object in byte
// order of their keys (the command writes it back).
json::Value project_lists();

// The phase list of the villa model with catalogue number `model_idx`,
// enabled or not: "النموذج غير موجود" when there is no such model.
Result<std::vector<Phase>> model_phases(sql::Connection& db, std::int64_t model_idx);

// Checks a scope against a phase list: both ends must be phases of the list
// (within 1e-9) and the start may not come after the end.
Status check_phase_list(const std::vector<Phase>& phases, double start, std::optional<double> end);

// The same check against the phases of a villa model.
Status check_phase_range(sql::Connection& db, std::int64_t model_idx, double start,
                         std::optional<double> end);

// The plot texts of a quantity take-off exchange project, as read from its file.
struct ExchangePlot {
  std::string contractor;  // the exchange project's contractor
  std::string company, area, suburb, block, plot_no;
};

// Turns an exchange plot into the plot of a new project: the contractor
// stands in for a blank company, and a suburb written inside the area text
// ("<area> N5", or "N3" alone) is split out when the lists know both parts.
PlotInfo plot_from_exchange(const ExchangePlot& plot);

}  // namespace orvel
