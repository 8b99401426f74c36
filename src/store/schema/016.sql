-- Version 16: the writes that paired computers sent, by device and request
-- id, each stored in the transaction of the write itself (or closed unrun),
-- so that a write sent again after its reply was lost runs once whatever
-- happened between. `landed` is 1 for a write that ran, 0 for an id closed
-- without running; `reply` is the reply it had, once kept; `at` the time
-- in Unix seconds, by which old entries are let go.
CREATE TABLE office_requests (
  device TEXT NOT NULL,
  rid TEXT NOT NULL,
  body_hash TEXT NOT NULL,
  landed INTEGER NOT NULL,
  reply TEXT,
  at INTEGER NOT NULL,
  PRIMARY KEY (device, rid)
);
CREATE INDEX office_requests_at ON office_requests(at);
