// The schedule as an Excel workbook for the office: a right-to-left sheet of
// every scheduled activity (display codes applied, frozen header row,
// autofilter) and a right-to-left sheet that sums the activities up per WBS
// phase. Dates are the day numbers under the date format.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// The bytes of the .xlsx file of the project's stored schedule; writes no
// file the caller sees (the workbook library works in a private folder).
Result<std::string> write_schedule_xlsx(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
