-- Version 17: each paired computer's share of the record of its writes is
-- bounded: the replies kept for it, and the ids it asked about that never
-- ran (closed, or refused with their reason), are counted and let go oldest
-- first, by these indexes. A row that never ran has `landed` 0; its `reply`
-- is the refusal when it was refused.
CREATE INDEX office_requests_replies ON office_requests(device, at) WHERE reply IS NOT NULL;
CREATE INDEX office_requests_unrun ON office_requests(device, at) WHERE landed = 0;
