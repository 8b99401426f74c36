-- Version 6: what-if scenarios remember the project they were copied from.
ALTER TABLE projects ADD COLUMN scenario_of INTEGER;
