// A mutex that remembers a failure: a guard released while an exception
// unwinds the stack poisons the lock, and every later attempt to take it
// fails with the same text, so half-done work is never built upon.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "core/result.h"

namespace orvel {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
// What a lock closed for the program's end answers: whoever comes later is
// told that the program is closing, not that something failed.
inline constexpr const char* kClosingText = "البرنامج يُغلَق الآن — افتحه من جديد ثم أعد المحاولة";

template <class T>
class PoisonableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!lock_) return;
      if (std::uncaught_exceptions() > unwinding_) lock_->poisoned_ = true;
      lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    // Closes the lock for good while holding it (the value is gone as the
    // program ends): every later attempt fails with kClosingText.
    void close() const { lock_->closed_ = true; }

   private:
    friend class PoisonableLock;
    explicit Guard(PoisonableLock* lock) : lock_(lock), unwinding_(std::uncaught_exceptions()) {}
    PoisonableLock* lock_;
    int unwinding_;
  };

  PoisonableLock() = default;
  explicit PoisonableLock(T value) : value_(std::move(value)) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Blocks until the lock is free; fails when a holder failed inside, or
  // when the lock was closed for the program's end.
  Result<Guard> lock() {
    mutex_.lock();
    if (closed_ || poisoned_) {
      const char* text = closed_ ? kClosingText : kPoisonedLock;
      mutex_.unlock();
      return fail(text);
    }
    return Guard(this);
  }

  // Marks the lock as poisoned from outside (a dispatcher that caught a
  // failure while it knew the lock was held).
  void poison() {
    std::lock_guard<std::mutex> g(mutex_);
    poisoned_ = true;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> g(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  bool closed_ = false;
  T value_{};
};

}  // namespace orvel
