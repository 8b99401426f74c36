-- Version 4: projects built from scratch with their own WBS tree.
ALTER TABLE projects ADD COLUMN kind TEXT NOT NULL DEFAULT 'template' CHECK (kind IN ('template','scratch'));

CREATE TABLE prj_wbs (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  parent_id INTEGER REFERENCES prj_wbs(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  sort INTEGER NOT NULL
);
CREATE INDEX ix_prj_wbs ON prj_wbs(project_id, parent_id, sort);

ALTER TABLE prj_activities ADD COLUMN wbs_node INTEGER REFERENCES prj_wbs(id);
ALTER TABLE prj_activities ADD COLUMN act_type TEXT NOT NULL DEFAULT 'task' CHECK (act_type IN ('task','start_ms','finish_ms'));
ALTER TABLE prj_activities ADD COLUMN notes TEXT;
ALTER TABLE prj_activities ADD COLUMN cons_start INTEGER;
CREATE INDEX ix_prj_act_wbs ON prj_activities(project_id, wbs_node);
