// Connections that only read, beside the one connection that writes.
//
// The database is in WAL mode: a reader sees the last commit and waits for no
// writer, so a read of one user (the window, a linked computer, a phone) is
// answered while another user's long change holds the writer. A reader never
// sees a change before it is committed, and each use starts from the latest
// commit. A database that is not a file in WAL mode (one in memory, as tests
// make) has no readers: reads then take the writer under its lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lock.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

struct AppState;

// The file of WRITER's database when it is a file in WAL mode, else empty.
std::string wal_file(sql::Connection& writer);

class ReaderPool {
 public:
  // At most this many readers at once; a caller past them waits for one.
  static constexpr std::size_t kMaxReaders = 8;

  // Readers of FILE; none when it is empty.
  explicit ReaderPool(std::string file) : file_(std::move(file)) {}
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // A connection for the caller alone until the lease is dropped.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();
    sql::Connection& operator*() const { return *conn_; }
    sql::Connection* operator->() const { return conn_.get(); }

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, std::unique_ptr<sql::Connection> conn);
    ReaderPool* pool_;
    std::unique_ptr<sql::Connection> conn_;
  };

  // Every reader closed, and none taken, while it lives.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold();

   private:
    friend class ReaderPool;
    explicit Hold(ReaderPool* pool) : pool_(pool) {}
    ReaderPool* pool_;
  };

  // Whether the database has readers at all.
  bool enabled() const { return !file_.empty(); }
  // For a change that needs the database file to itself (leaving WAL mode to
  // copy a whole database over it): waits for the readers in use to come
  // back, closes them all, and keeps new ones from being taken until the
  // hold is dropped. Take it before the writer.
  Hold hold_all();
  // Whether a hold has been asked for (it may still wait for readers in use).
  bool hold_asked();
  // For the program's end: waits for the readers in use to come back and
  // closes them all, for good: no reader is taken after it.
  void close();
  // A reader (opened on first need); fails when the pool has none, is
  // closed, or one cannot be opened.
  Result<Lease> take();
  // Up to WANTED readers taken at once, for a caller that keeps them while it
  // waits for the writer: only those free now, one always left for others,
  // so that nobody ever waits for a reader while holding others. None when
  // none can be spared (or one cannot be opened).
  std::vector<Lease> take_some(std::size_t wanted);

 private:
  void give_back(std::unique_ptr<sql::Connection> conn);
  // Under the mutex: one more reader out, an idle one when there is.
  std::unique_ptr<sql::Connection> count_one_out();
  Result<Lease> lease_of(std::unique_ptr<sql::Connection> conn);

  std::string file_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<sql::Connection>> idle_;
  std::size_t out_ = 0;
  bool held_ = false;
  bool closed_ = false;
};

// How many processors this program may run on (its affinity, when the
// system tells it), at least one: the most readers worth working side by side.
std::size_t usable_processors();

// The connection a body that only reads uses: a reader of its own when the
// database has them, else the writer under its lock.
class ReadDb {
 public:
  sql::Connection& operator*() const { return reader_ ? **reader_ : **writer_; }
  sql::Connection* operator->() const { return &**this; }

 private:
  friend Result<ReadDb> read_db(AppState& state);
  std::optional<ReaderPool::Lease> reader_;
  std::optional<PoisonableLock<sql::Connection>::Guard> writer_;
};

Result<ReadDb> read_db(AppState& state);

}  // namespace orvel
