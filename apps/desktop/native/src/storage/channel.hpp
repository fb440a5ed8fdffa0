// A first-in-first-out queue with any number of senders and one receiver, the way the database threads
// take their requests.
//
// Senders are counted: the receiver learns that the queue is finished once the last sender is gone and
// every queued item has been taken, or at once when the queue is closed from outside. When the receiver goes away
// first, queued items are dropped (a request's one-shot reply is then broken, which its caller sees) and every later
// send fails. The mutex here pairs with a condition variable, so it is a plain std::mutex rather than Guarded<T>;
// nothing that can throw runs while it is held except the deque's own allocation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vondo::storage {

template <typename T>
class Channel {
 public:
  /** Counts one more sending handle. */
  void add_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++senders_;
  }

  /** Forgets one sending handle; the last one wakes the receiver. */
  void drop_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }

  /** Queues the item; false (and the item dropped) once the receiver has gone. */
  bool send(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!receiving_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  /** The next item, waiting as long as needed; nullopt once no sender is left and nothing is queued. */
  std::optional<T> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty() || senders_ == 0 || !receiving_; });
    if (!receiving_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  /**
   * As receive(), but gives up once `wait` has passed with nothing queued and sets `timed_out`
   * (nullopt then too).
   */
  std::optional<T> receive_for(std::chrono::milliseconds wait, bool& timed_out) {
    std::unique_lock<std::mutex> lock(mutex_);
    timed_out = !ready_.wait_for(lock, wait, [this] { return !items_.empty() || senders_ == 0 || !receiving_; });
    if (!receiving_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  /**
   * The receiver is gone, or is told to stop: later sends fail, what is still queued is dropped and a
   * receiver still waiting gets nullopt, whatever senders are left.
   */
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      receiving_ = false;
      dropped.swap(items_);
    }
    ready_.notify_all();
    // `dropped` is destroyed here, outside the lock.
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiving_ = true;
};

}  // namespace vondo::storage
