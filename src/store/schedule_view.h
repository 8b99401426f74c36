// The schedule of one project as the page, the workbook and the other exports
// show it: its head, its activities with stored results and predecessor
// texts, and the WBS bands named after the export template. Reads only; a
// caller that needs fresh dates recalculates first.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"
#include "store/types/project.h"

namespace orvel {

// "A1010 FS", "A1020 SS+2", "A1030 FF-1": a lag of 0 adds nothing.
std::string predecessor_text(const Relation& rel);

// The schedule view of a live project (require_live_project); a project whose
// villa model is not in the catalogue fails with "النموذج غير موجود".
Result<ProjectSchedule> load_schedule(sql::Connection& db, std::int64_t project_id);

}  // namespace orvel
