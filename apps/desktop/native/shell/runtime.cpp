/*
 * Posts tasks to two process-wide thread pools and contains what they throw.
 */
#include "shell/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "shell/memory_trim.hpp"
#include "shell/panic.hpp"

namespace vondo::shell {
namespace {

constexpr std::size_t kAsyncThreads = 16;  // bodies wait here on their blocking work
// Separate from the pool above: bodies waiting there could otherwise hold every thread that their
// own work needs.
constexpr std::size_t kBlockingThreads = 32;

asio::thread_pool& async_pool() {
  static auto* pool = new asio::thread_pool(kAsyncThreads);  // lives until exit; never joined
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) {
  asio::post(async_pool(), [task = std::move(task)] {
    // An exception that escaped into the pool thread would end the process; contained, it still
    // lets note_work_done run.
    contain_panic("async task", task);
    note_work_done();
  });
}

void spawn_blocking(std::function<void()> task) {
  asio::post(blocking_pool(), [task = std::move(task)] {
    contain_panic("blocking task", task);
    note_work_done();
  });
}

}  // namespace vondo::shell
