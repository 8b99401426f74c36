-- Version 8: issued owner reports.
CREATE TABLE prj_reports (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL DEFAULT 'monthly',
  seq INTEGER NOT NULL,
  code TEXT NOT NULL,
  period_from INTEGER NOT NULL,
  period_to INTEGER NOT NULL,
  data_date INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  created_by INTEGER,
  header TEXT NOT NULL DEFAULT '{}',
  kpi TEXT NOT NULL DEFAULT '{}',
  snapshot TEXT NOT NULL DEFAULT '{}',
  photos TEXT NOT NULL DEFAULT '[]',
  UNIQUE (project_id, kind, seq)
);
CREATE INDEX ix_prj_reports ON prj_reports(project_id, kind);
