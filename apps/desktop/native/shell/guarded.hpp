// Guarded<T>: a value behind its own mutex that remembers when a holder left by an exception.
//
// The back end treats an exception that escapes while a lock is held the way a poisoned lock is treated
// elsewhere: the value may be half-updated, so later users are told instead of reading it. `lock()` gives
// either a guard or the error "poisoned lock: another task failed inside"; callers that must carry on
// (logs, best-effort reads) use `lock_or_recover()` or check `ok()` and skip.
//
// Any thread; the guard must stay on the thread that took it.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

#include "shell/result.hpp"

namespace vondo {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      // Leaving by an exception thrown after the lock was taken marks the value as unreliable.
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  /** The value under the lock, or the poisoned-lock error. */
  Result<Lock> lock() {
    Lock guard(this);
    if (poisoned_) return fail(kPoisonedLock);
    return Result<Lock>(std::move(guard));
  }

  /** The value under the lock; a poisoned value is taken as it stands and the mark is cleared. */
  Lock lock_or_recover() {
    Lock guard(this);
    poisoned_ = false;
    return guard;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace vondo
