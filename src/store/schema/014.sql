-- Version 14: quality inspections with their checklists.
CREATE TABLE prj_inspections (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  act_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','passed','failed')),
  items TEXT NOT NULL DEFAULT '[]',
  photos TEXT NOT NULL DEFAULT '[]',
  notes TEXT,
  inspector TEXT,
  consultant TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  signed_at TEXT,
  signed_by INTEGER,
  PRIMARY KEY (project_id, seq)
);
