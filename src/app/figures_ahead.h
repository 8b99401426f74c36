// The project list's figures counted ahead, on a reader of their own, after
// a start that found more than a few of them missing from the file kept
// beside the database (a first start, the file lost, or many projects
// changed since it was written): counting them takes up to about a second
// at thousands of projects, done while the page loads and the user signs in
// instead of in the first list. The count writes the kept file as any whole
// list does; the first list then reads it in (take_kept_result_figures) and
// counts only what changed since.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/readers.h"
#include "core/sqlite.h"

namespace orvel {

class FiguresAhead {
 public:
  // Counting on a reader of READERS; null when none can be had.
  static std::unique_ptr<FiguresAhead> start(ReaderPool& readers);
  // Stops the count where it is and waits for it to end.
  void stop();
  ~FiguresAhead();
  FiguresAhead(const FiguresAhead&) = delete;
  FiguresAhead& operator=(const FiguresAhead&) = delete;

  // Waits for the count to end. True for one caller only, the first: it
  // reads the counted figures in before its list.
  bool wait();

 private:
  explicit FiguresAhead(ReaderPool::Lease lease);
  // The reader and its stop switch, given back as soon as the count ends
  // (a restore waits for every reader to come back).
  std::mutex held_mutex_;
  std::optional<ReaderPool::Lease> lease_;
  std::optional<sql::StopSwitch> stop_;
  std::mutex wait_mutex_;
  std::thread thread_;
};

}  // namespace orvel
