-- Version 18: the order of each paired computer's writes. A linked computer
-- numbers its writes (`seq`, rising over all it ever sends, the same for a
-- copy sent again); `office_order` keeps per computer the highest number
-- that ran or was closed (`floor`), below which a new id never runs, and
-- the highest number among the entries let go (`pruned_through`), up to
-- which an id without an entry can no longer be vouched for. It is kept
-- apart from `office_requests`, whose entries go after their time.
CREATE TABLE office_order (
  device TEXT PRIMARY KEY,
  floor INTEGER NOT NULL DEFAULT 0,
  pruned_through INTEGER NOT NULL DEFAULT 0
);
ALTER TABLE office_requests ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
-- The hashes kept so far were made over a write's arguments with its
-- password, which a guess list undoes; which of them carried one cannot be
-- told now, so every kept hash goes. Such an entry still answers its id
-- with what it had.
UPDATE office_requests SET body_hash = '';
