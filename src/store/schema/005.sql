-- Version 5: baselines, the active baseline of a project, delay causes.
CREATE TABLE prj_baselines (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  data_date INTEGER,
  start INTEGER,
  finish INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  created_by INTEGER REFERENCES users(id)
);
CREATE INDEX ix_prj_baselines ON prj_baselines(project_id);

CREATE TABLE prj_baseline_rows (
  baseline_id INTEGER NOT NULL REFERENCES prj_baselines(id) ON DELETE CASCADE,
  act_id TEXT NOT NULL,
  start INTEGER,
  finish INTEGER,
  dur INTEGER,
  PRIMARY KEY (baseline_id, act_id)
);

ALTER TABLE projects ADD COLUMN baseline_id INTEGER;
ALTER TABLE prj_progress ADD COLUMN delay_cause TEXT;
ALTER TABLE prj_progress ADD COLUMN delay_note TEXT;
