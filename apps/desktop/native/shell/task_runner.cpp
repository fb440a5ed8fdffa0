#include "shell/task_runner.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "shell/panic.hpp"

namespace vondo::shell {

TaskRunner::TaskRunner(std::string name) : name_(std::move(name)) {}

TaskRunner::~TaskRunner() { stop(); }

Status TaskRunner::post(std::function<void()> task, std::function<void()> wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return fail(name_ + " is stopping");
  join_finished_locked(lock);
  if (stopping_) return fail(name_ + " is stopping");  // stop() began while the lock was let go
  auto slot = slots_.emplace(slots_.end());
  try {
    slot->thread = std::thread([this, slot, task = std::move(task), label = name_] {
      contain_panic(label, task);
      std::lock_guard<std::mutex> done_lock(mutex_);
      slot->done = true;
    });
  } catch (const std::system_error& error) {
    slots_.erase(slot);
    return fail(name_ + ": failed to spawn thread: " + error.what());
  }
  if (wake) wakes_.push_back(std::move(wake));
  return ok_status();
}

void TaskRunner::join_finished_locked(std::unique_lock<std::mutex>& lock) {
  // A finished task has returned from its body and only releases the lock: the join is immediate.
  std::vector<std::thread> finished;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done) {
      finished.push_back(std::move(it->thread));
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  for (auto& thread : finished) thread.join();
  lock.lock();
}

bool TaskRunner::sleep_for(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stop_changed_.wait_for(lock, period, [this] { return stopping_; });
}

bool TaskRunner::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void TaskRunner::stop() {
  std::list<Slot> running;
  std::list<std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    running.splice(running.end(), slots_);
    wakes.swap(wakes_);
  }
  stop_changed_.notify_all();
  for (auto& wake : wakes) wake();
  // The slots moved lists; a task still marks its own node, which stays alive until it is joined.
  for (auto& slot : running) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

std::size_t TaskRunner::live_tasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size();
}

}  // namespace vondo::shell
