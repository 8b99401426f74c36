#include "app/wal_checkpoints.h"

#include <sqlite3.h>

#include <string>

namespace orvel {

namespace {

// Copies the log into the database file; when that took all of it, also
// empties the log file, unless a reader is inside it at this moment (no
// waiting for one: the writer's lock is held). A calendar edit of thousands
// of projects leaves a log of a hundred megabytes and more, which would
// otherwise stay that size until the next write.
void checkpoint(sqlite3* db) {
  int log = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
          SQLITE_OK ||
      log <= 0 || copied < log)
    return;
  int timeout = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    timeout = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_busy_timeout(db, 0);
  (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, timeout);
}

}  // namespace

std::unique_ptr<WalCheckpoints> WalCheckpoints::start(PoisonableLock<sql::Connection>& db) {
  auto guard = db.lock();
  if (!guard) return nullptr;
  // Where a reader kept the log from being emptied, the next write after a
  // full checkpoint cuts it back to this size.
  (void)(**guard).exec("PRAGMA journal_size_limit = " + std::to_string(kLogBytesKept));
  std::unique_ptr<WalCheckpoints> self(new WalCheckpoints(db));
  // Replaces the connection's automatic checkpoint: one hook per connection.
  sqlite3_wal_hook((**guard).raw(), &WalCheckpoints::on_commit, self.get());
  self->thread_ = std::thread([p = self.get()] { p->run(); });
  return self;
}

// Called inside each commit of the connection, which holds its lock: only
// notes that a checkpoint is due.
int WalCheckpoints::on_commit(void* self, sqlite3*, const char*, int pages) {
  if (pages < kPages) return SQLITE_OK;
  auto* p = static_cast<WalCheckpoints*>(self);
  {
    std::lock_guard lock(p->mutex_);
    p->due_ = true;
  }
  p->wake_.notify_one();
  return SQLITE_OK;
}

void WalCheckpoints::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    lock.unlock();
    {
      // A poisoned lock leaves the log to the next start. What a reader
      // still needs stays in the log; the next commit past the mark asks
      // again for the rest.
      auto db = db_.lock();
      if (!db) {
        lock.lock();
        continue;
      }
      checkpoint((**db).raw());
    }
    lock.lock();
    ++done_;
  }
}

std::uint64_t WalCheckpoints::done() {
  std::lock_guard lock(mutex_);
  return done_;
}

void WalCheckpoints::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  // The automatic checkpoint again, in place of this hook. Behind a poisoned
  // lock the connection takes no further commit, so the hook is never called.
  if (auto db = db_.lock()) sqlite3_wal_autocheckpoint((**db).raw(), kPages);
}

WalCheckpoints::~WalCheckpoints() { stop(); }

}  // namespace orvel
