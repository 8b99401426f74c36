-- Version 9: one villa drawing per project.
CREATE TABLE prj_villa_models (
  project_id INTEGER PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL,
  imported_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  imported_by INTEGER
);
