-- Version 1: accounts, audit log, settings, catalogues, calendars, the
-- company template and the project tables.
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  pass_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('admin','engineer','viewer')),
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL DEFAULT (datetime('now')),
  user_id INTEGER REFERENCES users(id),
  action TEXT NOT NULL,
  entity TEXT NOT NULL,
  entity_id TEXT,
  details TEXT
);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT
);

CREATE TABLE departments (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  kind TEXT
);

CREATE TABLE executors (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);

CREATE TABLE models (
  idx INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  basement INTEGER NOT NULL,
  floors INTEGER NOT NULL,
  roof INTEGER NOT NULL,
  enabled INTEGER NOT NULL
);

CREATE TABLE calendars (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  weekend TEXT NOT NULL DEFAULT '0000010',
  p6_name TEXT,
  p6_id INTEGER,
  ramadan_mode INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE holidays (
  id INTEGER PRIMARY KEY,
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  date INTEGER NOT NULL,
  name TEXT,
  kind TEXT NOT NULL CHECK (kind IN ('official','emergency','ramadan','computed')),
  UNIQUE (calendar_id, date, kind)
);

CREATE TABLE templates (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'published',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE tpl_activities (
  template_id INTEGER NOT NULL REFERENCES templates(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  act_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT,
  wbs TEXT,
  department TEXT,
  floor TEXT,
  executor TEXT,
  dur_default REAL NOT NULL,
  dur_none REAL,
  dur_half REAL,
  dur_full REAL,
  dur_stair REAL,
  dur_quarter REAL,
  dur_halfroof REAL,
  scales INTEGER NOT NULL,
  mask TEXT NOT NULL,
  keep_until_phase REAL NOT NULL,
  roof_only INTEGER NOT NULL,
  cancelled INTEGER NOT NULL,
  slot INTEGER NOT NULL,
  p6_task_id INTEGER,
  p6_wbs_id INTEGER,
  wbs_order INTEGER,
  PRIMARY KEY (template_id, act_id)
);

CREATE TABLE tpl_relations (
  template_id INTEGER NOT NULL REFERENCES templates(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  pred TEXT NOT NULL,
  succ TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('FS','SS','FF','SF')),
  lag INTEGER NOT NULL DEFAULT 0,
  mask TEXT NOT NULL,
  roof_cond TEXT NOT NULL DEFAULT '' CHECK (roof_cond IN ('','N','R')),
  disabled INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (template_id, seq)
);

CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  client TEXT,
  company TEXT,
  area TEXT,
  suburb TEXT,
  block TEXT,
  plot_no TEXT,
  start_date INTEGER,
  target_date INTEGER,
  footing_date INTEGER,
  model_idx INTEGER NOT NULL REFERENCES models(idx),
  start_phase REAL NOT NULL DEFAULT 1,
  calendar_id INTEGER NOT NULL REFERENCES calendars(id),
  template_id INTEGER NOT NULL REFERENCES templates(id),
  template_version INTEGER NOT NULL,
  w_roof REAL NOT NULL DEFAULT 0.5,
  w_half REAL NOT NULL DEFAULT 0.5,
  w_full REAL NOT NULL DEFAULT 1.0,
  w_base REAL NOT NULL DEFAULT 3.5,
  w_adjust REAL NOT NULL DEFAULT 1.0,
  p6_version TEXT NOT NULL DEFAULT '25.12',
  xer_encoding TEXT NOT NULL DEFAULT 'auto',
  data_date INTEGER,
  status TEXT NOT NULL DEFAULT 'active',
  created_by INTEGER REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  deleted_at TEXT
);

CREATE TABLE prj_activities (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  act_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT,
  wbs TEXT,
  department TEXT,
  floor TEXT,
  executor TEXT,
  dur_default REAL NOT NULL,
  dur_none REAL,
  dur_half REAL,
  dur_full REAL,
  dur_stair REAL,
  dur_quarter REAL,
  dur_halfroof REAL,
  scales INTEGER NOT NULL,
  mask TEXT NOT NULL,
  keep_until_phase REAL NOT NULL,
  roof_only INTEGER NOT NULL,
  cancelled INTEGER NOT NULL,
  slot INTEGER NOT NULL,
  p6_task_id INTEGER,
  p6_wbs_id INTEGER,
  wbs_order INTEGER,
  is_custom INTEGER NOT NULL DEFAULT 0,
  manual_dur REAL,
  orig_name TEXT,
  orig_department TEXT,
  orig_executor TEXT,
  PRIMARY KEY (project_id, act_id)
);

CREATE TABLE prj_relations (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  pred TEXT NOT NULL,
  succ TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('FS','SS','FF','SF')),
  lag INTEGER NOT NULL DEFAULT 0,
  mask TEXT NOT NULL,
  roof_cond TEXT NOT NULL DEFAULT '' CHECK (roof_cond IN ('','N','R')),
  disabled INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL DEFAULT 'template' CHECK (origin IN ('template','custom','changed')),
  PRIMARY KEY (project_id, seq)
);

CREATE TABLE prj_progress (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  act_id TEXT NOT NULL,
  actual_start INTEGER,
  actual_finish INTEGER,
  pct REAL,
  updated_by INTEGER REFERENCES users(id),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (project_id, act_id)
);

CREATE TABLE prj_results (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  act_id TEXT NOT NULL,
  dur INTEGER,
  es INTEGER,
  ef INTEGER,
  ls INTEGER,
  lf INTEGER,
  tf INTEGER,
  critical INTEGER,
  start INTEGER,
  finish INTEGER,
  late_start INTEGER,
  late_finish INTEGER,
  PRIMARY KEY (project_id, act_id)
);

CREATE INDEX ix_prj_rel_succ ON prj_relations(project_id, succ);
CREATE INDEX ix_holidays_cal ON holidays(calendar_id, date);
