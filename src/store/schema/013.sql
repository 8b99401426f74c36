-- Version 13: contract parties and payment milestones.
CREATE TABLE prj_parties (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  dir TEXT NOT NULL CHECK (dir IN ('in','out')),
  name TEXT NOT NULL,
  amount REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (project_id, seq)
);

CREATE TABLE prj_payments (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  party_seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  pct REAL NOT NULL DEFAULT 0,
  trigger_act TEXT,
  paid_date INTEGER,
  paid_amount REAL,
  note TEXT,
  PRIMARY KEY (project_id, seq)
);
