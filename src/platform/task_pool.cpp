/*
 * Workers share one locked queue: submit appends and wakes one, and they take tasks from the
 * front.
 */
#include "platform/task_pool.h"

namespace orvel::platform {

TaskPool::TaskPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard g(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock g(mutex_);
      ready_.wait(g, [this] { return stopping_ || !queue_.empty(); });
      // The queue is empty here only when stopping, so tasks left at destruction still run first.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so tasks can overlap and call submit.
    task();
  }
}

}  // namespace orvel::platform
