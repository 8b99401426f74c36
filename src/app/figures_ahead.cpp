#include "app/figures_ahead.h"

#include <utility>

#include "store/result_figures.h"

namespace orvel {

std::unique_ptr<FiguresAhead> FiguresAhead::start(ReaderPool& readers) {
  auto lease = readers.take_some(1);
  if (lease.empty()) return nullptr;
  return std::unique_ptr<FiguresAhead>(new FiguresAhead(std::move(lease.front())));
}

FiguresAhead::FiguresAhead(ReaderPool::Lease lease) {
  lease_.emplace(std::move(lease));
  stop_.emplace(**lease_);
  // A whole list on the reader: it counts every project's figures from the
  // rows of one snapshot and writes them beside the database, each with the
  // mark it was counted under. A failure leaves the first list to count.
  thread_ = std::thread([this] {
    (void)fill_result_figures(**lease_);
    std::lock_guard lock(held_mutex_);
    stop_.reset();
    lease_.reset();
  });
}

void FiguresAhead::stop() {
  {
    std::lock_guard lock(held_mutex_);
    if (stop_) stop_->pull();
  }
  wait();
}

FiguresAhead::~FiguresAhead() { stop(); }

bool FiguresAhead::wait() {
  std::lock_guard lock(wait_mutex_);
  if (!thread_.joinable()) return false;
  thread_.join();
  return true;
}

}  // namespace orvel
