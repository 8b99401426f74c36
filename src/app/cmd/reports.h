// The owner-report commands: issue, list, read, delete the newest, propose
// the next code, and save a rendered report page as a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/reports.h"

namespace orvel {

struct AppState;
class AppHandle;

Result<ReportSummary> add_report(AppState& state, std::int64_t project_id, NewReport input);
Result<ReportDetail> get_report(AppState& state, std::int64_t project_id, std::int64_t id);
Result<std::vector<ReportSummary>> list_reports(AppState& state, std::int64_t project_id,
                                                std::string kind);
Status delete_report(AppState& state, std::int64_t project_id, std::int64_t id);
Result<ReportCode> next_report_code(AppState& state, std::int64_t project_id, std::string kind);
// Writes a PNG picture into the owner-reports folder; answers its full path.
Result<std::string> save_report_image(AppHandle& app, AppState& state, std::string name,
                                      std::string data);

}  // namespace orvel
