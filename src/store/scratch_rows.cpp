/*
 * Reads the enabled links of one project from prj_relations in seq order; a failed query or column
 * read is returned as the error, not as a shorter list.
 */
#include "store/scratch_rows.h"

#include <vector>

#include "store/scratch_view.h"

namespace orvel {

// list_scratch_activities is defined with the scratch view (store/scratch_view.cpp).

Result<std::vector<ScratchRelation>> list_scratch_relations(sql::Connection& db,
                                                            std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st, sql::query(db,
                                             "SELECT pred,succ,kind,lag FROM prj_relations "
                                             "WHERE project_id=? AND disabled=0 ORDER BY seq",
                                             project_id));
  std::vector<ScratchRelation> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    // Appended first and filled in place, so rel is good only inside this call: the next
    // emplace_back may move the vector's storage.
    ScratchRelation& rel = out.emplace_back();
    return sql::read_columns(r, rel.pred, rel.succ, rel.kind, rel.lag);
  }));
  return out;
}

}  // namespace orvel
