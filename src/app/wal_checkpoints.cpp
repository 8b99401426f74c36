#include "app/wal_checkpoints.h"

#include <sqlite3.h>

#include <string>

namespace orvel {

namespace {

// Copies the log into the database file and, when that took all of it,
// empties the log file, without waiting for a reader inside the log (the
// writer's lock is held): what a reader still needs stays for a later try.
// A calendar edit of thousands of projects leaves a log of a hundred
// megabytes and more, which would otherwise stay that size until the next
// write. Whether the log is now empty.
bool checkpoint(sqlite3* db) {
  int timeout = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    timeout = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  // Without a busy handler a checkpoint that would wait copies what it can
  // and answers SQLITE_BUSY.
  sqlite3_busy_timeout(db, 0);
  const int rc =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, timeout);
  return rc == SQLITE_OK;
}

}  // namespace

std::unique_ptr<WalCheckpoints> WalCheckpoints::start(PoisonableLock<sql::Connection>& db,
                                                      Clock::duration idle) {
  auto guard = db.lock();
  if (!guard) return nullptr;
  // Where a reader kept the log from being emptied, the next write after a
  // full checkpoint cuts it back to this size.
  (void)(**guard).exec("PRAGMA journal_size_limit = " + std::to_string(kLogBytesKept));
  std::unique_ptr<WalCheckpoints> self(new WalCheckpoints(db, idle));
  // Replaces the connection's automatic checkpoint: one hook per connection.
  sqlite3_wal_hook((**guard).raw(), &WalCheckpoints::on_commit, self.get());
  self->thread_ = std::thread([p = self.get()] { p->run(); });
  return self;
}

// Called inside each commit of the connection, which holds its lock: only
// notes the commit, and that a checkpoint is due when the log is long.
int WalCheckpoints::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* p = static_cast<WalCheckpoints*>(self);
  bool wake = false;
  {
    std::lock_guard lock(p->mutex_);
    p->last_commit_ = Clock::now();
    // The first commit since the last merge starts the idle count.
    wake = !p->unmerged_;
    p->unmerged_ = true;
    if (pages >= kPages) p->due_ = wake = true;
  }
  if (wake) p->wake_.notify_one();
  return SQLITE_OK;
}

bool WalCheckpoints::merge() {
  // A poisoned lock leaves the log to the next start.
  auto db = db_.lock();
  if (!db) return true;
  return checkpoint((**db).raw());
}

void WalCheckpoints::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_ && unmerged_ && Clock::now() < last_commit_ + idle_) {
      // Commits going on: wait until they have stopped for IDLE_.
      wake_.wait_until(lock, last_commit_ + idle_, [&] { return due_ || stopping_; });
      continue;
    }
    if (!due_ && !unmerged_) {
      wake_.wait(lock, [&] { return due_ || unmerged_ || stopping_; });
      continue;
    }
    // A long log, or one left idle: a commit from here on asks again.
    due_ = false;
    unmerged_ = false;
    lock.unlock();
    const bool empty = merge();
    lock.lock();
    ++done_;
    if (!empty && !unmerged_) {
      // A reader kept part of the log: tried again once another IDLE_ has
      // passed, unless a commit asks sooner.
      unmerged_ = true;
      last_commit_ = Clock::now();
    }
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
