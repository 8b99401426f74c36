-- Version 3: a project may stop at a phase.
ALTER TABLE projects ADD COLUMN end_phase REAL;
