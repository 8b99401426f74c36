/*
 * Shares a bounded set of read-only SQLite connections among threads, with the locked writer as
 * the fallback when the pool is not enabled. A taker is counted in out_ under mutex_, gets an idle
 * connection or opens one after unlocking, and its Lease gives the slot back on destruction.
 * Holding all readers or closing the pool first stops new leases, then waits for out_ to reach
 * zero.
 */
#include "app/readers.h"

#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "app/state.h"

namespace orvel {

std::string wal_file(sql::Connection& writer) {
  if (!writer.is_open()) return {};
  std::string file = sql::main_file(writer);
  if (file.empty()) return {};
  auto mode = sql::query_row(writer, "PRAGMA main.journal_mode");
  if (!mode) return {};
  auto text = mode->text(0);
  if (!text || *text != "wal") return {};
  return file;
}

ReaderPool::Lease::Lease(ReaderPool* pool, std::unique_ptr<sql::Connection> conn)
    : pool_(pool), conn_(std::move(conn)) {}

ReaderPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}

ReaderPool::Lease::~Lease() {
  if (!pool_) return;
  // A reader left inside a transaction, or given up while a failure unwinds,
  // is closed rather than kept.
  if (std::uncaught_exceptions() > 0 || (conn_ && conn_->in_transaction())) conn_.reset();
  pool_->give_back(std::move(conn_));
}

// A lease of CONN, counted already, or of a reader opened now.
Result<ReaderPool::Lease> ReaderPool::lease_of(std::unique_ptr<sql::Connection> conn) {
  if (!conn) {
    auto opened = sql::Connection::open_with_flags(
        file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, 5000);
    if (!opened) {
      // The slot was counted before the open, so a failed open must uncount it or the pool shrinks
      // for good.
      give_back(nullptr);
      return fail(std::move(opened).error());
    }
    conn = std::make_unique<sql::Connection>(std::move(*opened));
  }
  return Lease(this, std::move(conn));
}

// Needs mutex_ held; null means the slot is counted but the caller must still open a connection.
std::unique_ptr<sql::Connection> ReaderPool::count_one_out() {
  ++out_;
  if (idle_.empty()) return nullptr;
  std::unique_ptr<sql::Connection> conn = std::move(idle_.back());
  idle_.pop_back();
  return conn;
}

Result<ReaderPool::Lease> ReaderPool::take() {
  if (!enabled()) return fail("no readers beside the writer");
  std::unique_ptr<sql::Connection> conn;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return closed_ || (!held_ && out_ < kMaxReaders); });
    if (closed_) return fail(kClosingText);
    conn = count_one_out();
  }
  return lease_of(std::move(conn));
}

std::vector<ReaderPool::Lease> ReaderPool::take_some(std::size_t wanted) {
  std::vector<Lease> out;
  if (!enabled()) return out;
  std::vector<std::unique_ptr<sql::Connection>> conns;
  {
    std::unique_lock lock(mutex_);
    // Waiting for a hold to end keeps nothing taken meanwhile.
    freed_.wait(lock, [&] { return closed_ || !held_; });
    if (closed_) return out;
    // Leaves one slot free for take(): if the limit were 8 with 3 out, spare is 8 - 4 = 4, so
    // asking for 6 yields 4.
    const std::size_t spare = kMaxReaders - std::min(kMaxReaders, out_ + 1);
    for (std::size_t i = 0; i < std::min(wanted, spare); ++i) conns.push_back(count_one_out());
  }
  for (std::size_t i = 0; i < conns.size(); ++i) {
    Result<Lease> lease = lease_of(std::move(conns[i]));
    if (!lease) {
      // That one is given back already, those leased go with OUT, and the
      // rest are given back here.
      for (std::size_t j = i + 1; j < conns.size(); ++j) give_back(std::move(conns[j]));
      return {};
    }
    out.push_back(std::move(*lease));
  }
  return out;
}

void ReaderPool::give_back(std::unique_ptr<sql::Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    --out_;
    if (conn && !held_ && !closed_) idle_.push_back(std::move(conn));
  }
  // Wakes all, since takers and holders wait here on different conditions.
  freed_.notify_all();
}

ReaderPool::Hold ReaderPool::hold_all() {
  std::vector<std::unique_ptr<sql::Connection>> closing;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !held_; });
    // Set before waiting for the leases, so new takers cannot keep out_ above zero; a caller still
    // keeping a lease would wait forever.
    held_ = true;
    freed_.wait(lock, [&] { return out_ == 0; });
    closing.swap(idle_);
  }
  return Hold(this);
}

bool ReaderPool::hold_asked() {
  std::lock_guard lock(mutex_);
  // Already true while hold_all() waits for leases, so a long read can learn that it is being
  // waited on.
  return held_;
}

void ReaderPool::close() {
  std::vector<std::unique_ptr<sql::Connection>> closing;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    freed_.wait(lock, [&] { return out_ == 0; });
    closing.swap(idle_);
  }
  freed_.notify_all();
}

ReaderPool::Hold::~Hold() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    pool_->held_ = false;
  }
  pool_->freed_.notify_all();
}

std::size_t usable_processors() {
  std::size_t cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  // The core count may be 0 when unknown, and affinity may allow fewer: 16 cores with 4 allowed
  // give 4.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    cores = std::min<std::size_t>(cores ? cores : 1, static_cast<std::size_t>(CPU_COUNT(&allowed)));
  return std::max<std::size_t>(cores, 1);
}

// The result owns the lease or the writer's guard, so either stays taken while it lives.
Result<ReadDb> read_db(AppState& state) {
  ReadDb out;
  if (state.readers.enabled()) {
    ORVEL_ASSIGN(ReaderPool::Lease lease, state.readers.take());
    out.reader_.emplace(std::move(lease));
  } else {
    ORVEL_ASSIGN(auto guard, state.db.lock());
    out.writer_.emplace(std::move(guard));
  }
  return out;
}

}  // namespace orvel
