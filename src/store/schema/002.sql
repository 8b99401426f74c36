-- Version 2: official holidays grouped by kind, and Ramadan periods.
CREATE TABLE holiday_kinds (
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  name TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (calendar_id, key)
);

CREATE TABLE official_holidays (
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  date INTEGER NOT NULL,
  name TEXT,
  key TEXT NOT NULL,
  PRIMARY KEY (calendar_id, date, key)
);

CREATE TABLE ramadan_periods (
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  start INTEGER NOT NULL,
  days INTEGER NOT NULL,
  PRIMARY KEY (calendar_id, start)
);
