-- Version 12: paired phones and the progress updates they send.
CREATE TABLE mobile_devices (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token TEXT NOT NULL UNIQUE,
  user_id INTEGER REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  last_seen TEXT,
  revoked INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE site_updates (
  uid TEXT PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  act_id TEXT NOT NULL,
  device_id INTEGER REFERENCES mobile_devices(id),
  user_id INTEGER REFERENCES users(id),
  at TEXT NOT NULL,
  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  pct REAL,
  start INTEGER,
  finish INTEGER,
  note TEXT,
  photos TEXT NOT NULL DEFAULT '[]',
  prev TEXT NOT NULL DEFAULT '{}',
  reverted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX site_updates_act ON site_updates(project_id, act_id, received_at);
