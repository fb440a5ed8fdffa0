// Worker management against the scripted worker process: start on demand, one worker for consecutive
// requests, the open-request count, the stopped report when the worker dies, and the idle reaper.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "../support/temp_home.hpp"
#include "llm.hpp"

namespace vondo::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

/** The `llm://event` payloads a worker's pump delivered; shared with the pump, which may outlive a test. */
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> seen;

  // The returned function holds its own reference to the shared Events, so a late delivery still
  // has a live mutex and list after the fixture is gone.
  EventSink sink(const std::shared_ptr<Events>& self) {
    return [self](const nlohmann::ordered_json& payload) {
      std::lock_guard<std::mutex> lock(self->mutex);
      // The ordered payload is dumped and parsed again into plain json, which keeps object members
      // sorted by key, so later comparisons do not depend on member order.
      self->seen.push_back(json::parse(payload.dump()));
      self->changed.notify_all();
    };
  }
  // An event without an id counts under the empty id, so count("error", "") finds the errors that
  // belong to no request. It takes the mutex itself; the caller must not hold it.
  std::size_t count(const std::string& kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count_if(
        seen.begin(), seen.end(), [&](const json& e) { return e["kind"] == kind && e.value("id", "") == id; }));
  }
  // Gives false when `limit` passes with `done` still false.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      // `done` usually calls count(), which locks the same non-recursive mutex, so the lock is
      // given up around the call. The condition variable needs it held again before the predicate
      // returns.
      lock.unlock();
      const bool ok = done();
      lock.lock();
      return ok;
    });
  }
};

class WorkerManagementTest : public ::testing::Test {
 protected:
  WorkerManagementTest() {
    state.worker_program = VONDO_FAKE_WORKER;
    std::ofstream(model) << "not a real model: the scripted worker never reads it";
  }
  Status warm_up() { return warm(state, model, events->sink(events)); }
  // Warms before each send, so a request starts the worker when none runs and reuses it otherwise.
  // A failed warm is returned as it is and nothing is sent.
  Status transform(const std::string& id, std::uint64_t tokens) {
    if (auto warmed = warm_up(); !warmed.ok()) return warmed;
    return send(state, Generate{id, "s", "u", tokens});
  }
  bool ended(const std::string& id) { return events->count("done", id) + events->count("error", id) > 0; }

  // Order matters here: `model` is built from `home`, and `state`, declared last, is destroyed
  // first, while the directory and the events still exist.
  testing::TempHome home;
  fs::path model = home.path() / "model.gguf";
  std::shared_ptr<Events> events = std::make_shared<Events>();
  LlmState state;
};

TEST_F(WorkerManagementTest, AMissingModelFileStartsNothing) {
  const fs::path missing = home.path() / "llm" / "absent.gguf";
  auto warmed = warm(state, missing, events->sink(events));
  ASSERT_FALSE(warmed.ok());
  EXPECT_EQ(warmed.message(), "The transform model is not installed at " + missing.string() + ".");
  EXPECT_FALSE(worker_pid(state));
  // Sending does not start a worker by itself, so even a cancel fails when no warm has succeeded.
  auto cancelled = send(state, Cancel{"x"});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.message(), "The transform worker is not running.");
}

TEST_F(WorkerManagementTest, TwoTransformsShareOneWorkerAndTheCountReturnsToZero) {
  // The worker reads the delay once, at its start, so it has to be set before the transform that
  // launches it. Ten tokens at 20 ms keep "a" open for about 200 ms, long enough for "b" to join
  // it and the count to read 2.
  setenv("VONDO_FAKE_WORKER_DELAY_MS", "20", 1);
  ASSERT_TRUE(transform("a", 10).ok());
  const auto pid = worker_pid(state);
  ASSERT_TRUE(transform("b", 10).ok());
  EXPECT_EQ(worker_pid(state), pid);
  EXPECT_EQ(open_requests(state), 2u);
  ASSERT_TRUE(events->wait([&] { return ended("a") && ended("b"); }));
  EXPECT_EQ(events->count("token", "a"), 10u);
  EXPECT_EQ(events->count("token", "b"), 10u);
  // Read straight after the final events with no further wait, so a request has to leave the count
  // before its final event becomes visible here.
  EXPECT_EQ(open_requests(state), 0u);
  unsetenv("VONDO_FAKE_WORKER_DELAY_MS");
}

TEST_F(WorkerManagementTest, AnswersFasterThanTheWriteLeaveNoCountBehindAndTheIdleWorkerIsReaped) {
  // Without a delay an answer can come back while send is still returning. A count raised too late
  // would then miss its own decrement and stay above zero.
  setenv("VONDO_FAKE_WORKER_DELAY_MS", "0", 1);
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(transform("q" + std::to_string(i), 1).ok());
  // Requests are served in order, so the end of the last one, "q299", means the other 299 have
  // ended too.
  ASSERT_TRUE(events->wait([&] { return ended("q" + std::to_string(kRequests - 1)); }));
  EXPECT_EQ(open_requests(state), 0u);
  // The reaper takes the time as an argument, so idle time is simulated by adding to `now` instead
  // of sleeping. The last use lies just before `now`: 60 s later is inside the 90 s limit, 95 s
  // later is past it.
  const auto now = std::chrono::steady_clock::now();
  reap_idle(state, now + 60s);
  EXPECT_TRUE(worker_pid(state)) << "used within 90 s: kept";
  reap_idle(state, now + 95s);
  EXPECT_FALSE(worker_pid(state)) << "idle for 95 s: stopped";
  unsetenv("VONDO_FAKE_WORKER_DELAY_MS");
}

// The reaper uses the state it was started for: the state's end (or the quit's stop) wakes it, whether it
// sleeps until a worker starts or between passes, and joins it within a bound well under its period.
TEST_F(WorkerManagementTest, TheReaperEndsWithItsStateAsleepOrBetweenPasses) {
  // No worker was started for this state, so its reaper is in the long sleep that waits for one.
  // Destroying the state has to wake and join it.
  auto idle = std::make_unique<LlmState>();
  ASSERT_TRUE(spawn_idle_reaper(*idle).ok());
  auto began = std::chrono::steady_clock::now();
  idle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  setenv("VONDO_FAKE_WORKER_DELAY_MS", "0", 1);
  ASSERT_TRUE(warm_up().ok());
  ASSERT_TRUE(spawn_idle_reaper(state).ok());  // the worker's start rang: the reaper sleeps out a period
  began = std::chrono::steady_clock::now();
  state.reaper.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(worker_pid(state)) << "the stop reaps nothing";
  // A stopped reaper cannot be started again on the same state; the attempt returns an error.
  auto again = spawn_idle_reaper(state);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "transform worker reaper is stopping");
  unsetenv("VONDO_FAKE_WORKER_DELAY_MS");
}

TEST_F(WorkerManagementTest, AWorkerStillGeneratingIsNeverReaped) {
  setenv("VONDO_FAKE_WORKER_DELAY_MS", "50", 1);
  // 1000 tokens at 50 ms take about 50 s, so the request is still open below. Ten minutes is far
  // past the idle limit, which leaves the open request as the one reason to keep the worker.
  ASSERT_TRUE(transform("long", 1000).ok());
  reap_idle(state, std::chrono::steady_clock::now() + 10min);
  EXPECT_TRUE(worker_pid(state));
  EXPECT_EQ(open_requests(state), 1u);
  unsetenv("VONDO_FAKE_WORKER_DELAY_MS");
}

TEST_F(WorkerManagementTest, ADeadWorkerReportsStoppedOnlyWithRequestsOpenAndIsReplaced) {
  setenv("VONDO_FAKE_WORKER_DELAY_MS", "20", 1);
  ASSERT_TRUE(transform("a", 1000).ok());
  // A first token proves that the request reached the worker and is running, so the kill lands in
  // the middle of a generation.
  ASSERT_TRUE(events->wait([&] { return events->count("token", "a") > 0; }));
  const pid_t first = *worker_pid(state);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(events->wait([&] { return events->count("error", "") > 0; }));
  EXPECT_EQ(events->count("error", ""), 1u);
  {
    // The list is read directly here, not through count(), so the lock is taken by hand.
    std::lock_guard<std::mutex> lock(events->mutex);
    EXPECT_EQ(events->seen.back(), json({{"kind", "error"}, {"id", ""}, {"message", kWorkerStopped}}));
  }

  // The next use starts a new worker; killed while idle, it reports nothing.
  ASSERT_TRUE(transform("b", 2).ok());
  const pid_t second = *worker_pid(state);
  EXPECT_NE(second, first);
  ASSERT_TRUE(events->wait([&] { return ended("b"); }));
  ::kill(second, SIGKILL);
  // An event that must not come cannot be waited for; the pause gives the pump time to notice the
  // death. The count of 1 below is still the report from the first worker.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events->count("error", ""), 1u);
  ASSERT_TRUE(warm_up().ok());
  EXPECT_NE(worker_pid(state), second);
  unsetenv("VONDO_FAKE_WORKER_DELAY_MS");
}

}  // namespace
}  // namespace vondo::llm
