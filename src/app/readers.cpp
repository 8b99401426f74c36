#include "app/readers.h"

#include <sqlite3.h>

#include <exception>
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

Result<ReaderPool::Lease> ReaderPool::take() {
  if (!enabled()) return fail("no readers beside the writer");
  std::unique_ptr<sql::Connection> conn;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !held_ && out_ < kMaxReaders; });
    ++out_;
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!conn) {
    auto opened = sql::Connection::open_with_flags(
        file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, 5000);
    if (!opened) {
      give_back(nullptr);
      return fail(std::move(opened).error());
    }
    conn = std::make_unique<sql::Connection>(std::move(*opened));
  }
  return Lease(this, std::move(conn));
}

void ReaderPool::give_back(std::unique_ptr<sql::Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    --out_;
    if (conn && !held_) idle_.push_back(std::move(conn));
  }
  freed_.notify_all();
}

ReaderPool::Hold ReaderPool::hold_all() {
  std::vector<std::unique_ptr<sql::Connection>> closing;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !held_; });
    held_ = true;
    freed_.wait(lock, [&] { return out_ == 0; });
    closing.swap(idle_);
  }
  return Hold(this);
}

ReaderPool::Hold::~Hold() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    pool_->held_ = false;
  }
  pool_->freed_.notify_all();
}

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
