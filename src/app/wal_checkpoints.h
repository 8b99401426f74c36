// The write-ahead log's checkpoints, moved out of the commands that fill it.
// Left to itself, SQLite copies the log into the database file (and syncs
// it) inside the commit that takes the log past 1,000 pages, so the command
// that happens to cross that mark waits for it before its reply: a few
// milliseconds after small edits, about half a second after a calendar edit
// that rescheduled thousands of projects. Here the commit only notes that
// the log is long; a thread of our own takes the writer's lock as soon as
// the command lets it go and checkpoints there, without waiting for readers
// (they go on meanwhile; a write waits for it as it waited for the command).
// A log that was taken whole is emptied there too, so that it does not stay
// at its largest size while the program runs.
//
// Once the program has written nothing for a few seconds, the same thread
// merges whatever the log holds and empties it, so that the database file
// alone holds every change while the program sits idle (an office copies
// the file by hand, in the evening, with the program open). A reader inside
// the log at that moment is not waited for: the merge is tried again a
// little later, until it has taken the whole log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/lock.h"
#include "core/sqlite.h"

namespace orvel {

class WalCheckpoints {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes over the checkpoints of the connection under DB, which must
  // outlive this; null when its lock cannot be taken. IDLE: how long the
  // connection commits nothing before the log is merged whole.
  static std::unique_ptr<WalCheckpoints> start(PoisonableLock<sql::Connection>& db,
                                               Clock::duration idle = kIdle);
  // Ends the thread (a checkpoint under way first) and gives the connection
  // its own checkpoints back. The caller must not hold the connection's lock.
  void stop();
  ~WalCheckpoints();
  WalCheckpoints(const WalCheckpoints&) = delete;
  WalCheckpoints& operator=(const WalCheckpoints&) = delete;

  // Checkpoints run so far, of a long log or of an idle one.
  std::uint64_t done();

  // Log pages a commit leaves before a checkpoint is due: SQLite's own mark.
  static constexpr int kPages = 1000;
  // The log file's size kept after a checkpoint has taken all of it, when
  // it could not be emptied at once: about what kPages fill.
  static constexpr long kLogBytesKept = 4L << 20;
  // No commit for this long: the log is merged into the database file.
  static constexpr Clock::duration kIdle = std::chrono::seconds(3);

 private:
  WalCheckpoints(PoisonableLock<sql::Connection>& db, Clock::duration idle)
      : db_(db), idle_(idle) {}
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void run();
  // Takes the writer's lock and checkpoints; whether the log is now empty
  // (a poisoned lock counts as done: the connection takes no more commits).
  bool merge();

  PoisonableLock<sql::Connection>& db_;
  const Clock::duration idle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;       // the log is past kPages
  bool unmerged_ = false;  // commits the database file does not hold yet
  Clock::time_point last_commit_;
  bool stopping_ = false;
  std::uint64_t done_ = 0;
  std::thread thread_;
};

}  // namespace orvel
