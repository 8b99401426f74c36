-- Version 11: display codes of activities.
CREATE TABLE prj_act_codes (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  act_id TEXT NOT NULL,
  code TEXT NOT NULL,
  PRIMARY KEY (project_id, act_id)
);
