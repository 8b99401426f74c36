// From stored rows to the engine's records: the villa-model catalogue, and
// the row readers that every template and project loader calls per row.
// The readers go by position, so every loader selects the column lists below
// first and in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"

namespace orvel {

// The 23 activity columns of tpl_activities and prj_activities.
inline constexpr const char* kActivityColumns =
    "act_id,name,kind,wbs,department,floor,executor,dur_default,dur_none,dur_half,dur_full,"
    "dur_stair,dur_quarter,dur_halfroof,scales,mask,keep_until_phase,roof_only,cancelled,slot,"
    "p6_task_id,p6_wbs_id,wbs_order";

// The 7 relation columns of tpl_relations and prj_relations.
inline constexpr const char* kRelationColumns = "pred,succ,kind,lag,mask,roof_cond,disabled";

// The whole catalogue, disabled models included, in ascending index.
Result<std::vector<VillaModel>> load_models(sql::Connection& conn);

// idx, name, basement, floors, roof, enabled. Codes outside a kind's list read
// as None; basement, floors and roof must lie in 0 to 255.
Result<VillaModel> model_from_row(const sql::Statement& row);

// The 23 activity columns. NULL texts other than id, name and mask read as
// empty; durations by basement are present exactly when dur_none is not NULL.
Result<Activity> activity_from_row(const sql::Statement& row);
// The same read into A, a fresh activity. With ALL false, the columns
// scheduling never reads (the texts other than id and mask, the slot flag,
// the P6 ids and the WBS order) are left unread and stay empty.
Status read_activity(const sql::Statement& row, Activity& a, bool all = true);

// The 7 relation columns. Unknown kind texts read as FS, unknown roof
// conditions as Always.
Result<Relation> relation_from_row(const sql::Statement& row);
// The same read into R, a fresh relation.
Status read_relation(const sql::Statement& row, Relation& r);

// The newest published template and the first calendar: what a new project
// takes by default.
struct TemplateAndCalendar {
  std::int64_t template_id = 0;
  std::int64_t calendar_id = 0;
};
Result<TemplateAndCalendar> default_template_and_calendar(sql::Connection& conn);

}  // namespace orvel
