#include "app/net/reply_log.h"

#include <utility>

namespace orvel::net {

std::string ReplyLog::once(const std::string& key, const std::function<std::string()>& run,
                           std::string_view too_big) {
  std::unique_lock lock(mutex_);
  prune(Clock::now());
  for (;;) {
    auto it = entries_.find(key);
    if (it == entries_.end()) break;
    if (it->second.done) return it->second.reply;
    // Sent again while the first still runs: its reply is this one's.
    ++waiting_;
    finished_.wait(lock);
    --waiting_;
  }
  entries_.emplace(key, Entry{});
  lock.unlock();

  // A run that fails to return leaves the id free for the next request.
  struct Abandon {
    ReplyLog* log;
    const std::string* key;
    bool armed = true;
    ~Abandon() {
      if (!armed) return;
      std::lock_guard g(log->mutex_);
      log->entries_.erase(*key);
      log->finished_.notify_all();
    }
  } abandon{this, &key};
  std::string reply = run();
  abandon.armed = false;

  lock.lock();
  Entry& entry = entries_[key];
  entry.done = true;
  entry.reply = reply.size() > limits_.bytes ? std::string(too_big) : reply;
  bytes_ += entry.reply.size();
  const Clock::time_point now = Clock::now();
  order_.push_back({key, now});
  prune(now);
  lock.unlock();
  finished_.notify_all();
  return reply;
}

void ReplyLog::prune(Clock::time_point now) {
  while (!order_.empty() && (now - order_.front().at >= limits_.keep ||
                             order_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    auto it = entries_.find(order_.front().key);
    if (it != entries_.end()) {
      bytes_ -= it->second.reply.size();
      entries_.erase(it);
    }
    order_.pop_front();
  }
}

void ReplyLog::clear() {
  std::lock_guard g(mutex_);
  // Replies still being made stay until they are done: their senders wait.
  for (const Finished& f : order_) entries_.erase(f.key);
  order_.clear();
  bytes_ = 0;
}

std::size_t ReplyLog::kept() const {
  std::lock_guard g(mutex_);
  return order_.size();
}

std::uint64_t ReplyLog::kept_bytes() const {
  std::lock_guard g(mutex_);
  return bytes_;
}

std::size_t ReplyLog::waiting() const {
  std::lock_guard g(mutex_);
  return waiting_;
}

}  // namespace orvel::net
