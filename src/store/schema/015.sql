-- Version 15: the last consultant programme read for a project.
CREATE TABLE prj_consultant (
  project_id INTEGER PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  file TEXT NOT NULL,
  source TEXT NOT NULL,
  data TEXT NOT NULL,
  imported_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
