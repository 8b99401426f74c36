// Copies of a project and what-if scenarios.
//
// A copy takes the project row and everything of the project's plan and
// records (activities, relations, progress, activity codes, parties,
// payments, inspections), the WBS tree under new node ids and the baselines.
// It leaves out stored results (recomputed by the caller), reports, the
// villa-model drawing, the consultant programme and phone updates. A
// scenario is a copy whose `scenario_of` names the project it was made from;
// promoting it makes it an ordinary project.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// Copies a live project under the trimmed new code and name, with its audit
// row, in one transaction (part of the caller's when one is open); answers
// the copy's id. Its stored results are the caller's to compute.
Result<std::int64_t> copy_project(sql::Connection& db, std::int64_t source_id,
                                  std::string_view code, std::string_view name);

// Copies a live project that is not itself a scenario as its scenario, under
// the first free code "{code}-S{n}", and computes the scenario's schedule,
// all in one transaction.
Result<std::int64_t> insert_scenario(sql::Connection& db, std::int64_t source_id,
                                     std::string_view name);

// Turns a live scenario into an independent project.
Status promote_scenario_row(sql::Connection& db, std::int64_t scenario_id);

}  // namespace orvel
