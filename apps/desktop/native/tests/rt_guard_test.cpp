/*
 * Tests the real-time guard against a fake /proc tree and a fake scheduler, so no real thread
 * changes its policy and no privilege is needed. Thread ids and child processes are read from
 * directories and "children" files, the demotion works on ids and policies the test lays down, and
 * the fake records what was asked of it. The remaining tests use the watch period and the guard
 * thread themselves, including how a waiting thread is woken and stopped.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "diagnostics.hpp"
#include "linux_rt_guard.hpp"

namespace vondo::linux_rt_guard {
namespace {

namespace fs = std::filesystem;

// Lays out pid/task/tid below a temporary directory named after this process. Two instances alive
// at once would share that directory, so a test uses one at a time.
class FakeProc {
 public:
  FakeProc() : root_(fs::temp_directory_path() / ("vondo-proc-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeProc() { fs::remove_all(root_); }
  // The thread id is text so that names which are not numbers can be planted. Without children no
  // file is written, which gives the walk a missing file to cope with.
  void thread(pid_t pid, const std::string& tid, const std::string& children = "") {
    fs::create_directories(root_ / std::to_string(pid) / "task" / tid);
    if (!children.empty()) std::ofstream(root_ / std::to_string(pid) / "task" / tid / "children") << children;
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

class FakeScheduler final : public Scheduler {
 public:
  std::map<pid_t, int> policies;
  std::map<pid_t, std::error_code> refuse;
  // Attempts in the order they were made, refused ones included: a call is recorded before the
  // refusal is looked up, while the policy changes only on success.
  std::vector<std::pair<pid_t, int>> sets;

  std::optional<int> policy(pid_t tid) override {
    auto found = policies.find(tid);
    if (found == policies.end()) return std::nullopt;
    return found->second;
  }
  std::error_code set_policy(pid_t tid, int policy) override {
    sets.emplace_back(tid, policy);
    if (auto found = refuse.find(tid); found != refuse.end()) return found->second;
    policies[tid] = policy;
    return {};
  }
  std::optional<bool> rttime_unlimited(pid_t) override { return false; }
};

// From 100 the walk finds 200 and 300, from 200 it finds 400, and from 400 it finds 500, which is
// reported although it has no directory. Results are sorted first because the order of directory
// entries is not fixed.
TEST(RtGuardTest, ThreadIdsAndDescendants) {
  FakeProc proc;
  proc.thread(100, "100", "200 300\n");
  proc.thread(100, "+101");
  proc.thread(100, "not-a-thread");
  proc.thread(200, "200", "400");
  proc.thread(300, "300");
  proc.thread(400, "400", "200 x 500");  // a cycle and garbage are skipped
  std::vector<pid_t> ids = thread_ids(proc.root(), 100);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<pid_t>{100, 101}));
  EXPECT_TRUE(thread_ids(proc.root(), 999).empty());

  auto found = descendants(proc.root(), 100);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{200, 300, 400, 500}));
}

TEST(RtGuardTest, DescendantsStopAt64) {
  FakeProc proc;
  std::string children;
  // Children 1001 to 1065 are one more than the limit, so the last, 1065, must be the one left
  // out.
  for (int i = 1; i <= 65; ++i) children += std::to_string(1000 + i) + " ";
  proc.thread(1, "1", children);
  auto found = descendants(proc.root(), 1);
  EXPECT_EQ(found.size(), kMaxDescendants);
  EXPECT_EQ(std::count(found.begin(), found.end(), 1065), 0);
}

// Threads 13, 14 and 15 keep their policies, and 17 is passed over because it has no /proc entry,
// although its policy is real-time. Thread 12 changes policy but keeps its reset-on-fork flag.
TEST(RtGuardTest, DemotesOnlyRealtimePolicies) {
  FakeProc proc;
  for (const char* tid : {"11", "12", "13", "14", "15", "16"}) proc.thread(10, tid);
  FakeScheduler scheduler;
  scheduler.policies = {{11, SCHED_FIFO}, {12, SCHED_RR | kResetOnFork}, {13, SCHED_BATCH},
                        {14, SCHED_IDLE}, {15, 6 /* SCHED_DEADLINE */},  {16, SCHED_FIFO},
                        {17, SCHED_RR}};
  scheduler.refuse[16] = std::error_code(EPERM, std::generic_category());
  WatchPeriod period;
  demote_realtime_threads(proc.root(), scheduler, 10, {11, 12, 13, 14, 15, 16, 17 /* gone from /proc */}, period);

  EXPECT_EQ(scheduler.sets, (std::vector<std::pair<pid_t, int>>{
                                {11, SCHED_OTHER}, {12, SCHED_OTHER | kResetOnFork}, {16, SCHED_OTHER}}));
  auto lines = diagnostics::diagnostic_log_lines();
  // The log is shared by the whole process and may hold earlier lines, so the three from this call
  // are counted from the end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[lines.size() - 3].find("rt-guard"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 3].find("pid=10 tid=11 real-time thread put back on SCHED_OTHER"), std::string::npos);
  EXPECT_NE(lines.back().find("pid=10 tid=16 real-time thread not demoted: "), std::string::npos);
  EXPECT_NE(lines.back().find("(os error 1)"), std::string::npos);
  EXPECT_EQ(period.next_interval(), std::chrono::milliseconds(150));  // a demotion opens a watch period
}

TEST(RtGuardTest, WatchPeriodOnlyGrows) {
  WatchPeriod period;
  EXPECT_EQ(period.next_interval(), std::nullopt);  // no period: no scan
  period.watch_closely_for(std::chrono::milliseconds(0));
  EXPECT_EQ(period.next_interval(), std::nullopt);  // passed at once
  period.watch_closely_for(std::chrono::seconds(20));
  period.watch_closely_for(std::chrono::seconds(5));  // does not shorten the 20 s period
  EXPECT_EQ(period.next_interval(), std::chrono::milliseconds(150));
}

// Between periods the guard sleeps without a time limit: opening a period must wake it, and so must a stop.
TEST(RtGuardTest, OpeningAPeriodWakesTheWaitingGuard) {
  // Declared before the thread that uses it: the jthread is destroyed first and joins, so the
  // period outlives the wait.
  WatchPeriod period;
  std::promise<bool> woke;
  std::jthread waiter([&](std::stop_token stop) { woke.set_value(period.wait_until_watched(stop)); });
  auto answer = woke.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  period.watch_closely_for(std::chrono::seconds(5));
  EXPECT_TRUE(answer.get());

  WatchPeriod idle;
  std::promise<bool> stopped;
  std::jthread sleeper([&](std::stop_token stop) { stopped.set_value(idle.wait_until_watched(stop)); });
  // The stop may arrive before the thread has begun to wait or while it sleeps; in both orders the
  // wait must return false.
  sleeper.request_stop();
  EXPECT_FALSE(stopped.get_future().get());
}

TEST(RtGuardTest, StopJoinsTheGuardThread) {
  Guard guard;
  guard.start();
  guard.start();  // a second start is ignored
  guard.stop();   // wakes the thread between two scans and joins it
  guard.stop();   // nothing left to stop
}

}  // namespace
}  // namespace vondo::linux_rt_guard
