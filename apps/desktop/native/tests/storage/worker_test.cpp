// The two database threads: revision counting, the tray hook, the gate between writer and reader, reads
// beside a long batch, vector search, and how callers learn that a thread has gone.
#include "storage/worker.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

#include "storage.hpp"
#include "storage/open.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;
using test::FakeSecrets;
using test::TempHome;
namespace fs = std::filesystem;

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    register_vector_extension();
    worker_.emplace([this](AppHandle) { ++tray_reloads_; });
  }
  ~WorkerTest() override {
    testing::set_migration_hook(nullptr);
    worker_.reset();
  }

  RequestSender writer() { return worker_->sender(); }
  RequestSender reader() { return worker_->reader(); }
  std::uint64_t current_revision() { return *revision(writer()); }
  Json rows(const std::string& sql, const std::vector<Json>& params = {}) {
    auto answer = select(reader(), nullptr, sql, params);
    return answer.ok() ? Json(*answer) : Json("error: " + answer.message());
  }

  TempHome home_;
  FakeSecrets secrets_;
  std::atomic<int> tray_reloads_{0};
  std::optional<DatabaseWorker> worker_;
};

TEST_F(WorkerTest, RevisionCountsWritesAndCloses) {
  EXPECT_EQ(current_revision(), 0u);
  EXPECT_FALSE(fs::exists(home_.database()));  // asking for the revision opens nothing

  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)", {}).ok());
  auto insert = execute(writer(), nullptr, "INSERT INTO t (v) VALUES ($1), ($1), ($1)", {"x"});
  ASSERT_TRUE(insert.ok()) << insert.message();
  EXPECT_EQ(insert->to_json().dump(), R"({"rowsAffected":3,"lastInsertId":3,"revision":2})");
  auto none = execute(writer(), nullptr, "UPDATE t SET v = 'y' WHERE id > 10", {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->revision, 3u);  // a write that changed nothing still counts
  EXPECT_EQ(current_revision(), 3u);
  EXPECT_EQ(tray_reloads_, 1);  // only the insert changed rows

  // Failed writes and reads leave it.
  EXPECT_FALSE(execute(writer(), nullptr, "INSERT INTO nowhere VALUES (1)", {}).ok());
  EXPECT_TRUE(select(writer(), nullptr, "SELECT 1 AS n", {}).ok());
  EXPECT_TRUE(open(writer(), nullptr).ok());
  EXPECT_EQ(current_revision(), 3u);

  auto empty = execute_batch(writer(), nullptr, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->to_json().dump(), R"({"rowsAffected":0,"revision":4})");
  EXPECT_EQ(tray_reloads_, 1);  // an empty batch asks for no reload

  auto failing =
      execute_batch(writer(), nullptr, {{"INSERT INTO t (v) VALUES (1)", {}}, {"INSERT INTO nowhere VALUES (1)", {}}});
  EXPECT_EQ(failing.message(), "no such table: nowhere");
  EXPECT_EQ(current_revision(), 4u);
  EXPECT_EQ(tray_reloads_, 2);                                            // a failed batch of statements still asks
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":3}])");  // and left nothing behind

  ASSERT_TRUE(close(writer()).ok());
  EXPECT_EQ(current_revision(), 5u);
}

TEST_F(WorkerTest, TheLogIsCheckpointedOnceTheWriterIsIdleNotInTheCommit) {
  const std::string text(1024 * 1024, 'x');
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (v TEXT)", {}).ok());
  const auto file_size = [&] { return fs::file_size(home_.database()); };
  const auto before = file_size();
  // Five MiB in one write: past SQLite's own threshold, which would have checkpointed the log in the commit.
  auto written = execute_batch(writer(), nullptr,
                               {{"INSERT INTO t (v) VALUES ($1)", {text}},
                                {"INSERT INTO t (v) VALUES ($1)", {text}},
                                {"INSERT INTO t (v) VALUES ($1)", {text}},
                                {"INSERT INTO t (v) VALUES ($1)", {text}},
                                {"INSERT INTO t (v) VALUES ($1)", {text}}});
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_LT(file_size(), before + text.size());  // the pages are in the log
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (file_size() < before + 5 * text.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(file_size(), before + 5 * text.size());
  EXPECT_EQ(rows("SELECT count(*) AS n, sum(length(v)) AS bytes FROM t").dump(), R"([{"bytes":5242880,"n":5}])");
}

// Long clips pass through both connections' page caches; once the threads are idle the caches let their
// pages go, so a run of long clips leaves no lasting memory behind.
TEST_F(WorkerTest, IdleConnectionsLetTheirCachedPagesGo) {
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (v TEXT, after TEXT)", {}).ok());
  const auto settled_use = [] {
    std::this_thread::sleep_for(1500ms);
    return sqlite3_memory_used();
  };
  const auto before = settled_use();
  const std::string text(1024 * 1024, 'x');
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(execute(writer(), nullptr, "INSERT INTO t (v, after) VALUES ($1, 'a')", {text}).ok());
  }
  // Reading the column after the long one walks each row's overflow pages into the reader's cache.
  EXPECT_EQ(rows("SELECT count(after) AS n FROM t").dump(), R"([{"n":8}])");
  EXPECT_GT(sqlite3_memory_used(), before + 4 * 1024 * 1024);
  EXPECT_LT(settled_use(), before + 1024 * 1024);
  EXPECT_EQ(rows("SELECT count(after) AS n FROM t").dump(), R"([{"n":8}])");  // and reads again as before
}

TEST_F(WorkerTest, CloseBeforeAnyOpenThenReopen) {
  ASSERT_TRUE(close(writer()).ok());
  EXPECT_EQ(current_revision(), 1u);
  EXPECT_EQ(migration_gate(*worker_->shared()).kind, GateState::Kind::Closed);
  EXPECT_EQ(rows("SELECT 1 AS n"), Json(std::string("error: ") + kDatabaseClosed));
  EXPECT_FALSE(fs::exists(home_.database()));

  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (x)", {}).ok());
  EXPECT_EQ(rows("SELECT 1 AS n").dump(), R"([{"n":1}])");

  // A close of both threads, then a read: closed again until the writer reopens.
  ASSERT_TRUE(close(writer()).ok());
  ASSERT_TRUE(close(reader()).ok());
  EXPECT_EQ(rows("SELECT 1 AS n"), Json(std::string("error: ") + kDatabaseClosed));
  ASSERT_TRUE(open(writer(), nullptr).ok());
  EXPECT_EQ(migration_gate(*worker_->shared()).kind, GateState::Kind::Opened);  // before the answer came
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":0}])");
}

TEST_F(WorkerTest, FailedOpenIsEveryonesAnswerAndIsRetried) {
  secrets_->failure = "The name org.freedesktop.secrets was not provided by any .service files";
  queue_open(*worker_, nullptr);
  EXPECT_EQ(rows("SELECT 1 AS n"), Json("error: " + *secrets_->failure));
  EXPECT_EQ(execute(writer(), nullptr, "CREATE TABLE t (x)", {}).message(), *secrets_->failure);
  EXPECT_EQ(migration_gate(*worker_->shared()).message, *secrets_->failure);

  secrets_->failure.reset();
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (x)", {}).ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":0}])");
}

TEST_F(WorkerTest, ReadWaitsForTheMigrationThenRuns) {
  test::make_plain_library(home_.database(), 50);
  std::promise<void> exported, finish;
  auto finish_signal = finish.get_future().share();
  testing::set_migration_hook([&, finish_signal](std::string_view stage) {
    if (stage == "exported") {
      exported.set_value();
      finish_signal.wait();
    }
  });
  queue_open(*worker_, nullptr);
  exported.get_future().wait();
  auto read = std::async(std::launch::async, [this] { return rows("SELECT count(*) AS n FROM clips"); });
  EXPECT_EQ(read.wait_for(600ms), std::future_status::timeout);  // held at the gate, not failing
  finish.set_value();
  EXPECT_EQ(read.get().dump(), R"([{"n":50}])");
}

TEST_F(WorkerTest, SelectAnswersWhileABatchHoldsTheWriter) {
  test::BlockingFunction hold;  // before the first connection opens, so the writer's has test_wait()
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (x)", {}).ok());
  ASSERT_TRUE(execute(writer(), nullptr, "INSERT INTO t VALUES (1)", {}).ok());
  auto batch = std::async(std::launch::async, [this] {
    return execute_batch(writer(), nullptr,
                         {{"INSERT INTO t VALUES (2)", {}}, {"INSERT INTO t SELECT test_wait() + 2", {}}});
  });
  ASSERT_TRUE(hold.wait_entered());
  // The batch is in the middle of its transaction: the reader sees the last committed state at once.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":1}])");
  hold.release();
  ASSERT_TRUE(batch.get().ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":3}])");
}

TEST_F(WorkerTest, VectorTableAnswersNearestNeighbours) {
  ASSERT_TRUE(execute(writer(), nullptr,
                      "CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[3], clip_id TEXT, "
                      "clip_type TEXT, pinned INTEGER)",
                      {})
                  .ok());
  auto inserted = execute_batch(
      writer(), nullptr,
      {{"INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, 'text', 0)",
        {"[1, 0, 0]", "east"}},
       {"INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, 'text', 0)",
        {"[0, 1, 0]", "north"}},
       {"INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, 'text', 1)",
        {"[0.9, 0.1, 0]", "east-ish"}}});
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  // On the read-only connection, as database_select runs it.
  EXPECT_EQ(rows("SELECT clip_id FROM clip_search_vectors WHERE embedding MATCH $1 AND k = 2 ORDER BY distance",
                 {"[1, 0, 0]"})
                .dump(),
            R"([{"clip_id":"east"},{"clip_id":"east-ish"}])");
}

TEST_F(WorkerTest, RequestsTheReaderDoesNotServeAreDropped) {
  EXPECT_EQ(execute(reader(), nullptr, "CREATE TABLE t (x)", {}).message(), database_worker_stopped());
  EXPECT_EQ(revision(reader()).message(), database_worker_stopped());
  EXPECT_EQ(open(reader(), nullptr).message(), database_worker_stopped());
  EXPECT_FALSE(fs::exists(home_.database()));
}

TEST_F(WorkerTest, DroppingTheWorkerStopsBothThreads) {
  ASSERT_TRUE(open(writer(), nullptr).ok());
  auto shared = worker_->shared();
  auto kept = std::make_unique<RequestSender>(writer());
  std::thread drop([this] { worker_.reset(); });  // waits for the threads, which wait for `kept`
  kept.reset();
  drop.join();
  EXPECT_EQ(migration_gate(*shared).kind, GateState::Kind::Failed);
  EXPECT_EQ(migration_gate(*shared).message, database_worker_stopped());
}

// Callers on other threads keep sending while the process ends: stopping the worker answers what is
// queued with "worker stopped", refuses later sends and ends both threads even while other handles are
// alive, so nothing runs on a connection (or the crypto library under it) once exit() tears them down.
TEST_F(WorkerTest, StoppingEndsBothThreadsBeforeTheProcessExits) {
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)", {}).ok());
  worker_.reset();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child makes its own worker (a fork keeps no thread) and, like the application, never destroys it.
  EXPECT_EXIT(
      {
        auto* worker = new DatabaseWorker();
        std::atomic<bool> running{true};
        for (int i = 0; i < 4; ++i) {
          std::thread([i, &running, sender = (i % 2 ? worker->reader() : worker->sender())] {
            while (running) {
              if (i % 2) {
                (void)select(sender, nullptr, "SELECT count(*) AS n, length(group_concat(v)) FROM t", {});
              } else {
                (void)execute(sender, nullptr, "INSERT INTO t (v) VALUES (randomblob(4096))", {});
              }
            }
          }).detach();
        }
        std::this_thread::sleep_for(300ms);
        worker->stop();
        std::exit(execute(worker->sender(), nullptr, "SELECT 1", {}).message() == database_worker_stopped() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WorkerTest, StopReleasesCallersWaitingOnQueuedRequests) {
  test::BlockingFunction hold;
  ASSERT_TRUE(execute(writer(), nullptr, "CREATE TABLE t (x)", {}).ok());
  auto busy = std::async(std::launch::async,
                         [this] { return execute(writer(), nullptr, "INSERT INTO t SELECT test_wait()", {}); });
  ASSERT_TRUE(hold.wait_entered());
  auto queued =
      std::async(std::launch::async, [this] { return execute(writer(), nullptr, "INSERT INTO t VALUES (2)", {}); });
  std::this_thread::sleep_for(50ms);                      // let it reach the queue
  auto kept = std::make_unique<RequestSender>(writer());  // another handle does not hold the stop up
  std::thread stop([this] { worker_->stop(); });
  EXPECT_EQ(queued.get().message(), database_worker_stopped());
  hold.release();
  stop.join();
  EXPECT_TRUE(busy.get().ok());  // the request in progress finishes
  EXPECT_EQ(execute(*kept, nullptr, "INSERT INTO t VALUES (3)", {}).message(), database_worker_stopped());
  EXPECT_EQ(select(reader(), nullptr, "SELECT 1 AS n", {}).message(), database_worker_stopped());
}

TEST(RequestQueueTest, AnEndedReceiverRefusesAndBreaksWhatWasQueued) {
  RequestQueue queue;
  queue.add_sender();
  RevisionRequest queued;
  auto answer = queued.reply.get_future();
  ASSERT_TRUE(queue.send(std::move(queued)));
  queue.close_receiver();
  EXPECT_THROW(answer.get(), std::future_error);  // its caller reads "worker stopped"
  EXPECT_FALSE(queue.send(CloseRequest{}));
  queue.drop_sender();
  EXPECT_FALSE(queue.receive().has_value());
}

}  // namespace
}  // namespace vondo::storage
