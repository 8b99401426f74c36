/*
 * Works out a project's deviations with one query over its relations and three over its
 * activities, which share a statement and differ only in their condition. The activity lists can
 * overlap: a custom activity that was later cancelled is both added and cancelled.
 */
#include "store/changes.h"

#include <string>

#include "store/wbs_name.h"

namespace orvel {

Result<std::vector<ActivityChange>> activity_change_rows(sql::Connection& db,
                                                         std::int64_t project_id,
                                                         std::string_view condition) {
  std::string sql =
      "SELECT act_id," +
      basement_word_sql("name",
                        "(SELECT m.basement FROM projects p JOIN models m ON m.idx=p.model_idx "
                        "WHERE p.id=prj_activities.project_id)") +
      ",COALESCE(wbs,''),dur_default FROM prj_activities WHERE project_id=? AND ";
  // The text lands right after "project_id=? AND", so a condition with OR at its top level needs
  // its own parentheses. Without them it would also match rows of other projects.
  sql.append(condition);
  sql.append(" ORDER BY seq");
  ORVEL_ASSIGN(auto st, sql::query(db, sql, project_id));
  return sql::read_rows<ActivityChange>(st);
}

Result<ProjectChanges> list_project_changes(sql::Connection& db, std::int64_t project_id) {
  ProjectChanges out;
  // The disabled test comes first, so a custom link that is switched off reads as removed, not as
  // added.
  ORVEL_ASSIGN(auto st,
               sql::query(db,
                          "SELECT seq,pred,succ,kind,lag,CASE WHEN disabled=1 THEN 'removed' WHEN "
                          "origin='custom' THEN 'added' ELSE 'changed' END "
                          "FROM prj_relations WHERE project_id=? AND (origin<>'template' OR "
                          "disabled=1) ORDER BY seq",
                          project_id));
  ORVEL_ASSIGN(out.relations, sql::read_rows<RelationChange>(st));
  ORVEL_ASSIGN(out.added, activity_change_rows(db, project_id, "is_custom=1"));
  ORVEL_ASSIGN(out.cancelled, activity_change_rows(db, project_id, "cancelled=1"));
  // COALESCE makes NULL equal to the empty text. A bare <> with NULL on one side yields NULL, and
  // a department filled in for the first time would go unnoticed.
  ORVEL_ASSIGN(out.edited,
               activity_change_rows(db, project_id,
                                    "is_custom=0 AND (name<>orig_name OR "
                                    "COALESCE(department,'')<>COALESCE(orig_department,'') OR "
                                    "COALESCE(executor,'')<>COALESCE(orig_executor,''))"));
  return out;
}

}  // namespace orvel
