-- Version 10: drawing-layer maps per consultant office.
CREATE TABLE dxf_templates (
  name TEXT PRIMARY KEY,
  map TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
