-- Version 7: summer working-hours reduction per calendar.
ALTER TABLE calendars ADD COLUMN summer_mode INTEGER NOT NULL DEFAULT 0;
