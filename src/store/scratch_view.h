// The reading side of projects built from scratch: the view the page edits
// them in, and the completion of their schedule view (WBS codes,
// predecessor texts, phases from the WBS tree). Reads only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/project.h"
#include "store/types/scratch.h"

namespace orvel {

// The project's head, WBS tree, activities (grouped by node in tree order,
// then by seq) with their stored results, and enabled links in seq order.
// Refuses a project that is not a live scratch project.
Result<ScratchView> scratch_summary(sql::Connection& db, std::int64_t project_id);

// The activities as the view lists them: grouped by WBS node in tree order
// (activities of a node missing from the tree last), by `seq` inside a node,
// with their stored results.
Result<std::vector<ScratchActivityRow>> list_scratch_activities(sql::Connection& db,
                                                                std::int64_t project_id);

// The project's enabled relations in `seq` order, kinds as stored.
Result<std::vector<ScratchRelation>> list_scratch_relations(sql::Connection& db,
                                                            std::int64_t project_id);

// Completes the schedule view of a scratch project from the head and rows
// that load_schedule read: each row's WBS full code and predecessor texts
// ("A1 FS", "A2 FS+2"), and one phase per WBS node that has rows, ordered by
// the node's place in the tree. The baseline is left for the caller.
Result<ProjectSchedule> scratch_activity_rows(sql::Connection& db, ProjectSummary head,
                                              std::vector<ScheduleRow> rows);

}  // namespace orvel
