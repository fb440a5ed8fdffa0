// The writer thread "vondo-database" and the read-only thread "vondo-database-read", and the calling
// convention every caller of the database uses.
#include "storage/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "diagnostics.hpp"
#include "shell/memory_trim.hpp"
#include "shell/panic.hpp"
#include "storage.hpp"
#include "storage/full_text_merge.hpp"
#include "storage/open.hpp"
#include "storage/sql.hpp"

namespace vondo::storage {
namespace {

constexpr const char* kWorkerStopped = "Vondo's database worker stopped unexpectedly";

// A background fill's batch: about this long, so that a request queued behind one waits no longer.
// Each batch's commit (and the checkpoint it may run) costs tens of milliseconds on a busy disk, so a
// batch is never so small that its commit outweighs its rows.
constexpr auto kFillBatchTime = std::chrono::milliseconds(100);
constexpr std::int64_t kFirstFillRows = 2048;
constexpr std::int64_t kFewestFillRows = 1024;
constexpr std::int64_t kMostFillRows = 16384;
// An index build holds the writer for seconds at a million clips: it waits for the writer to be idle this long,
constexpr auto kQuietBeforeBuild = std::chrono::seconds(3);
// and never comes before the database has been open this long: start-up (capture claimed, the windows' first
// pages, the first copies) has the writer to itself.
constexpr auto kBuildsAfterOpen = std::chrono::seconds(60);

// The upkeep after writes (the full-text index's merges, the log's checkpoint) begins once the writer has had
// no request for this long, in steps with the queue looked at between them: a capture arriving meanwhile
// waits for one step at most.
constexpr auto kQuietBeforeUpkeep = std::chrono::milliseconds(50);
// The read connection keeps its page cache (up to 64 MiB: the searches at a million clips, a long clip's
// pages) while reads come; once none came for this long it lets the pages go.
constexpr auto kReaderCacheIdle = std::chrono::seconds(1);

// A request that waited or ran at least this long is named in the diagnostic log: what holds a thread up
// (and the captures queued behind it) shows there.
constexpr auto kSlowRequest = std::chrono::milliseconds(100);
constexpr std::size_t kLoggedSqlChars = 80;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/** Thread names are cut to the kernel's 15 bytes. */
void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

/** The writer holds it from its first instruction to its end, however it ends. */
class GateOnWriterExit {
 public:
  explicit GateOnWriterExit(std::shared_ptr<WorkerShared> shared) : shared_(std::move(shared)) {}
  GateOnWriterExit(const GateOnWriterExit&) = delete;
  GateOnWriterExit& operator=(const GateOnWriterExit&) = delete;
  ~GateOnWriterExit() { set_migration_gate(*shared_, {GateState::Kind::Failed, kWorkerStopped}); }

 private:
  std::shared_ptr<WorkerShared> shared_;
};

/** When a thread ends, later sends to its queue fail and what is still queued is dropped unanswered. */
class ReceiverGuard {
 public:
  explicit ReceiverGuard(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  ReceiverGuard(const ReceiverGuard&) = delete;
  ReceiverGuard& operator=(const ReceiverGuard&) = delete;
  ~ReceiverGuard() { queue_->close_receiver(); }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

std::string sql_head(std::string_view sql) {
  std::string head(sql.substr(0, kLoggedSqlChars));
  std::replace(head.begin(), head.end(), '\n', ' ');
  return head;
}

/**
 * Logs a request that waited for its thread or ran for kSlowRequest or longer, by its first statement's SQL;
 * with the times of a batch's statements, the longest few as well (the last time is the commit's).
 */
/** The rows of a query request on the read-only thread, within its time limit when it has one. */
Result<Rows> answer_select(Connection& connection, const SelectRequest& select) {
  return run_select(connection, select.sql, select.params, select.time_limit);
}

void log_if_slow(const char* what, const std::vector<std::string_view>& sql,
                 std::chrono::steady_clock::time_point queued_at, std::chrono::steady_clock::time_point began,
                 const BatchTimes& times = {}) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto waited = duration_cast<milliseconds>(began - queued_at);
  const auto ran = duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
  if (waited < kSlowRequest && ran < kSlowRequest) return;
  std::string line = std::string("slow ") + what + ": " + std::to_string(sql.size()) + " statement(s) waited " +
                     std::to_string(waited.count()) + " ms, ran " + std::to_string(ran.count()) +
                     " ms; first: " + (sql.empty() ? std::string() : sql_head(sql.front()));
  std::vector<std::size_t> order(times.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t shown = std::min<std::size_t>(order.size(), 3);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t at = order[i];
    const auto ms = std::chrono::round<std::chrono::milliseconds>(times[at]).count();
    const std::string name = at < sql.size() ? "#" + std::to_string(at + 1) + " " + sql_head(sql[at]) : "commit";
    line += " | " + std::to_string(ms) + " ms " + name;
  }
  diagnostics::debug_line("storage", line);
}

bool opens_database(const DatabaseRequest& request) {
  return !std::holds_alternative<RevisionRequest>(request) && !std::holds_alternative<CloseRequest>(request);
}

void raise(std::uint64_t& revision) {
  if (revision < std::numeric_limits<std::uint64_t>::max()) ++revision;
}

/** A write that failed for want of space goes to the diagnostic log as well as back to its caller. */
template <typename T>
void log_storage_failure(const Result<T>& outcome) {
  if (!outcome.ok() && std::string_view(outcome.message()).starts_with(kDiskFull)) {
    diagnostics::debug_line("storage", "write failed: " + outcome.message());
  }
}

/** Runs a read task; one that throws ends only itself (its caller then hears that no reply came). */
void run_task(ReadTaskRequest& read, Result<ReadAccess*> access) {
  ReadTask task = std::move(read.task);
  shell::contain_panic("read task", [&] { task(std::move(access)); });
}

/** The read-only thread's connection, as a read task sees it. */
class ReaderAccess final : public ReadAccess {
 public:
  ReaderAccess(Connection& connection, WorkerShared& shared) : connection_(connection), shared_(shared) {}
  Status each_row(const std::string& sql, const std::vector<Json>& params, const RowVisitor& visit) override {
    return run_each_row(connection_, sql, params, visit);
  }
  std::uint64_t revision() const override { return shared_.revision_bound.load(); }

 private:
  Connection& connection_;
  WorkerShared& shared_;
};

void writer_main(std::shared_ptr<RequestQueue> queue, std::shared_ptr<WorkerShared> shared) {
  name_this_thread("vondo-database");
  GateOnWriterExit gate_on_exit(shared);
  ReceiverGuard receiver(queue);
  ConnectionSlot slot;  // declared after the guards: closed before the gate says the worker stopped
  std::uint64_t revision = 0;

  // A read that saw a write's rows must not take an older revision: the one a write will have is
  // published before it begins.
  auto publish_running_write = [&] {
    shared->revision_bound.store(revision < std::numeric_limits<std::uint64_t>::max() ? revision + 1 : revision);
  };
  auto publish_revision = [&] { shared->revision_bound.store(revision); };

  auto notify = [&](AppHandle app) {
    if (shared->on_write) shared->on_write(app);
  };

  // The fills an open found due run between requests, one bounded batch whenever the queue is empty;
  // an index build only once it has been empty for a while.
  FillsDue filling = FillsDue::None;
  std::int64_t fill_rows = kFirstFillRows;
  auto opened_at = std::chrono::steady_clock::now();
  // How long the writer waits for a request before it runs the next fill: not at all before a batch; before
  // a build, a quiet while, and at least until the open is kBuildsAfterOpen old.
  auto wait_before_fill = [&]() -> std::chrono::milliseconds {
    if (filling == FillsDue::Batches) return std::chrono::milliseconds(0);
    const auto until_due = std::chrono::duration_cast<std::chrono::milliseconds>(opened_at + kBuildsAfterOpen -
                                                                                 std::chrono::steady_clock::now());
    return std::max<std::chrono::milliseconds>(kQuietBeforeBuild, until_due);
  };
  std::optional<std::chrono::steady_clock::time_point> fills_began;
  auto check_fills = [&] {
    auto due = fills_due(*slot);
    filling = due.ok() ? *due : FillsDue::None;
    if (filling != FillsDue::None && !fills_began) fills_began = std::chrono::steady_clock::now();
  };
  auto fill_batch = [&] {
    const auto began = std::chrono::steady_clock::now();
    auto more = run_fill_batch(*slot, fill_rows);
    const auto took = std::chrono::steady_clock::now() - began;
    if (!more.ok()) {
      // Tried again at the next open; the readers' recount keeps the counts exact meanwhile.
      diagnostics::debug_line("storage", "background fill failed: " + more.message());
      filling = FillsDue::None;
      return;
    }
    const bool batch = filling == FillsDue::Batches;
    filling = *more;
    // Batches about kFillBatchTime long, whatever the size of the clips they read: the next one is sized
    // by this one's pace, within bounds (its commit costs the same whatever its size).
    if (batch) {
      const auto micros =
          std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), 1);
      const auto paced =
          fill_rows * std::chrono::duration_cast<std::chrono::microseconds>(kFillBatchTime).count() / micros;
      fill_rows = std::clamp<std::int64_t>(paced, kFewestFillRows, std::min(fill_rows * 4, kMostFillRows));
    }
    if (!batch) {
      diagnostics::debug_line(
          "storage", "background index build: " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
    }
    if (filling == FillsDue::None && fills_began) {
      const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *fills_began).count();
      diagnostics::debug_line("storage", "background fills done in " + std::to_string(seconds) + " s");
      fills_began.reset();
    }
  };

  // The upkeep after writes, once no request has come for kQuietBeforeUpkeep: the full-text index's merges
  // (storage/full_text_merge.hpp), one step at a time, then the write-ahead log's checkpoint, which would
  // otherwise run inside the commit that fills the log. Once begun, each next part comes as soon as the
  // queue is empty.
  bool merge_due = false;
  bool checkpoint_due = false;
  bool upkeep_begun = false;
  auto upkeep_step = [&] {
    if (merge_due) {
      if (!upkeep_begun) {
        // A full-text table made again since the open merges during writes until told otherwise.
        if (auto apart = keep_full_text_merges_apart(*slot); !apart.ok()) {
          diagnostics::debug_line("storage", "background full-text merge setting not written: " + apart.message());
        }
      }
      upkeep_begun = true;
      auto merged = merge_full_text_step(*slot);
      if (!merged.ok()) {
        // Tried again after the next write; FTS5 merges a level that grows too long on its own.
        diagnostics::debug_line("storage", "background full-text merge failed: " + merged.message());
      }
      merge_due = merged.ok() && *merged;
      return;
    }
    if (auto copied = checkpoint_log(*slot); !copied.ok()) {
      diagnostics::debug_line("storage", "background checkpoint failed: " + copied.message());
    }
    release_cache(*slot);
    checkpoint_due = upkeep_begun = false;
  };

  shell::contain_panic("vondo-database", [&] {
    while (true) {
      shell::note_work_done();  // the last request, fill or upkeep step is done
      std::optional<DatabaseRequest> next;
      const bool held = testing::background_fills_held();
      if (filling != FillsDue::None && slot && !held) {
        bool idle = false;
        next = queue->receive_for(wait_before_fill(), idle);
        if (idle) {
          fill_batch();
          continue;
        }
      } else if ((merge_due || checkpoint_due) && slot && !held) {
        bool idle = false;
        next = queue->receive_for(upkeep_begun ? std::chrono::milliseconds(0) : kQuietBeforeUpkeep, idle);
        if (idle) {
          upkeep_step();
          continue;
        }
      } else {
        next = queue->receive();
      }
      if (!next) break;
      DatabaseRequest& request = *next;
      upkeep_begun = false;  // after a request, the upkeep waits for a quiet while again
      if (!slot && opens_database(request)) {
        if (shared->reset_hold.load()) {
          // The factory reset is erasing the files: nothing may create them again before it ends.
          fail_request(request, kDatabaseClosed);
          continue;
        }
        auto opened = database_connection(slot);
        if (!opened.ok()) {
          set_migration_gate(*shared, {GateState::Kind::Failed, opened.message()});
          if (auto* open = std::get_if<OpenRequest>(&request); open && !open->reply) {
            // Nobody waits for the start-up open: its failure would otherwise go unseen.
            diagnostics::debug_line("storage", "database open failed: " + opened.message());
          }
          fail_request(request, opened.message());
          continue;
        }
        // Announced before the request is answered: a caller that has its answer and then reads must
        // not find the gate still saying Closed or Failed from before.
        set_migration_gate(*shared, {GateState::Kind::Opened, {}});
        opened_at = std::chrono::steady_clock::now();
        check_fills();
        merge_due = checkpoint_due = true;  // what an earlier session left
      }
      std::visit(
          Overloaded{
              [&](OpenRequest& open) {
                if (open.reply) open.reply->set_value(Unit{});
              },
              [&](SelectRequest& select) { select.reply.set_value(run_select(*slot, select.sql, select.params)); },
              [&](CliSelectRequest& select) {
                select.reply.set_value(run_cli_select(*slot, select.sql, select.params));
              },
              [&](ExecuteRequest& execute) {
                publish_running_write();
                auto outcome = execute_statement(*slot, execute.sql, execute.params);
                log_storage_failure(outcome);
                if (!outcome.ok()) {
                  publish_revision();
                  execute.reply.set_value(outcome.error());
                  return;
                }
                raise(revision);
                publish_revision();
                execute.reply.set_value(
                    DatabaseExecuteResult{outcome->rows_affected, outcome->last_insert_id, revision});
                if (filling == FillsDue::None) check_fills();
                if (outcome->rows_affected != 0) {
                  merge_due = checkpoint_due = true;
                  notify(execute.app);
                }
              },
              [&](ExecuteBatchRequest& batch) {
                const std::size_t statements = batch.statements.size();
                const auto began = std::chrono::steady_clock::now();
                BatchTimes times;
                publish_running_write();
                auto outcome = execute_batch(*slot, batch.statements, &times);
                std::vector<std::string_view> sql;
                sql.reserve(statements);
                for (const auto& statement : batch.statements) sql.emplace_back(statement.sql);
                log_if_slow("write", sql, batch.queued_at, began, times);
                log_storage_failure(outcome);
                if (outcome.ok()) {
                  raise(revision);
                  publish_revision();
                  batch.reply.set_value(DatabaseBatchResult{*outcome, revision});
                  if (filling == FillsDue::None) check_fills();
                  merge_due = checkpoint_due = true;
                } else {
                  publish_revision();
                  batch.reply.set_value(outcome.error());
                }
                if (statements > 0) notify(batch.app);
              },
              [&](NearestRequest& nearest) {
                nearest.reply.set_value(fail("nearest-neighbour searches run on the read-only connection"));
              },
              [&](RevisionRequest& ask) { ask.reply.set_value(revision); },
              [&](ReadTaskRequest& read) { run_task(read, fail("read tasks run on the read-only connection")); },
              [&](CloseRequest& close) {
                slot.reset();
                filling = FillsDue::None;
                merge_due = checkpoint_due = upkeep_begun = false;
                raise(revision);
                publish_revision();
                set_migration_gate(*shared, {GateState::Kind::Closed, {}});
                close.reply.set_value();
              },
          },
          request);
    }
  });
}

void reader_main(std::shared_ptr<RequestQueue> queue, std::shared_ptr<WorkerShared> shared) {
  name_this_thread("vondo-database-read");
  ReceiverGuard receiver(queue);
  ConnectionSlot slot;

  VectorCodes codes;
  auto last_search = std::chrono::steady_clock::now();
  auto last_read = last_search;
  bool cache_warm = false;  // reads since the cache was last let go

  shell::contain_panic("vondo-database-read", [&] {
    while (true) {
      shell::note_work_done();  // the last read is done
      // The codes go back to the system once no nearest-neighbour search has come for a while, whatever
      // other reads came meanwhile; the page cache once no read at all came for a moment. With neither,
      // the thread waits with no time limit.
      bool idle = false;
      std::optional<DatabaseRequest> next;
      const auto now = std::chrono::steady_clock::now();
      std::optional<std::chrono::steady_clock::time_point> wake;
      if (cache_warm) wake = last_read + kReaderCacheIdle;
      if (codes.loaded()) {
        const auto codes_due = last_search + kVectorCodesIdle;
        wake = wake ? std::min(*wake, codes_due) : codes_due;
      }
      if (wake) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now);
        next = queue->receive_for(std::max(left, std::chrono::milliseconds(0)), idle);
      } else {
        next = queue->receive();
      }
      if (idle) {
        const auto at = std::chrono::steady_clock::now();
        if (cache_warm && at >= last_read + kReaderCacheIdle) {
          if (slot) release_cache(*slot);
          cache_warm = false;
        }
        if (codes.loaded() && at >= last_search + kVectorCodesIdle) codes.release();
        continue;
      }
      if (!next) break;
      last_read = std::chrono::steady_clock::now();
      cache_warm = true;
      std::visit(Overloaded{
                     [&](SelectRequest& select) {
                       const auto began = std::chrono::steady_clock::now();
                       auto connection = database_read_connection(slot, *shared);
                       if (!connection.ok()) {
                         select.reply.set_value(connection.error());
                       } else {
                         select.reply.set_value(answer_select(**connection, select));
                       }
                       log_if_slow("read", {select.sql}, select.queued_at, began);
                     },
                     [&](CliSelectRequest& select) {
                       auto connection = database_read_connection(slot, *shared);
                       if (!connection.ok()) {
                         select.reply.set_value(connection.error());
                       } else {
                         select.reply.set_value(run_cli_select(**connection, select.sql, select.params));
                       }
                     },
                     [&](NearestRequest& nearest) {
                       auto connection = database_read_connection(slot, *shared);
                       if (!connection.ok()) {
                         nearest.reply.set_value(connection.error());
                       } else {
                         nearest.reply.set_value(codes.nearest(**connection, nearest.query));
                         last_search = std::chrono::steady_clock::now();
                       }
                     },
                     [&](ReadTaskRequest& read) {
                       const auto began = std::chrono::steady_clock::now();
                       auto connection = database_read_connection(slot, *shared);
                       if (!connection.ok()) {
                         run_task(read, connection.error());
                       } else {
                         ReaderAccess access(**connection, *shared);
                         run_task(read, &access);
                       }
                       log_if_slow("read task", {}, read.queued_at, began);
                     },
                     [&](CloseRequest& close) {
                       codes.release();
                       slot.reset();
                       close.reply.set_value();
                     },
                     // Anything else is not the reader's: dropped, so its caller hears the worker stopped.
                     [](auto&) {},
                 },
                 *next);
    }
  });
}

template <typename Body>
std::thread start_thread(const char* failure, Body body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    std::string line = std::string(failure) + ": " + error.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

/** Sends the request and blocks on its reply; a closed queue or a broken reply is "worker stopped". */
template <typename T>
Result<T> call(const RequestSender& sender, DatabaseRequest request, std::future<Result<T>> answer) {
  if (!sender.queue().send(std::move(request))) return fail(kWorkerStopped);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kWorkerStopped);
  }
}

}  // namespace

const char* database_worker_stopped() { return kWorkerStopped; }

void fail_request(DatabaseRequest& request, const std::string& text) {
  std::visit(Overloaded{
                 [&](OpenRequest& open) {
                   if (open.reply) open.reply->set_value(fail(text));
                 },
                 [&](RevisionRequest&) {},
                 [&](CloseRequest&) {},
                 [&](ReadTaskRequest& read) { run_task(read, fail(text)); },
                 [&](auto& other) { other.reply.set_value(fail(text)); },
             },
             request);
}

void set_migration_gate(WorkerShared& shared, GateState state) {
  {
    std::lock_guard<std::mutex> lock(shared.gate_mutex);
    shared.gate = std::move(state);
  }
  shared.gate_changed.notify_all();
}

GateState migration_gate(WorkerShared& shared) {
  std::lock_guard<std::mutex> lock(shared.gate_mutex);
  return shared.gate;
}

// ---------------------------------------------------------------------------------------------------

RequestSender::RequestSender(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) { queue_->add_sender(); }
RequestSender::RequestSender(const RequestSender& other) : queue_(other.queue_) { queue_->add_sender(); }
RequestSender::~RequestSender() { queue_->drop_sender(); }

DatabaseWorker::DatabaseWorker(WriteListener on_write) : shared_(std::make_shared<WorkerShared>()) {
  // `run` registers it first thing; a worker made elsewhere (tests, tools) needs it all the same.
  register_vector_extension();
  shared_->on_write = std::move(on_write);
  auto reads = std::make_shared<RequestQueue>();
  auto writes = std::make_shared<RequestQueue>();
  reader_queue_ = std::make_unique<RequestSender>(reads);
  writer_queue_ = std::make_unique<RequestSender>(writes);
  reader_thread_ = start_thread("failed to start Vondo database read worker",
                                [reads, shared = shared_] { reader_main(reads, shared); });
  writer_thread_ = start_thread("failed to start Vondo database worker",
                                [writes, shared = shared_] { writer_main(writes, shared); });
}

DatabaseWorker::~DatabaseWorker() { stop(); }

void DatabaseWorker::stop() {
  // Other handles may live on in tasks still running: the queues are closed rather than waited out.
  writer_queue_->queue().close_receiver();
  reader_queue_->queue().close_receiver();
  if (writer_thread_.joinable()) writer_thread_.join();
  if (reader_thread_.joinable()) reader_thread_.join();
}

RequestSender DatabaseWorker::sender() const { return *writer_queue_; }
RequestSender DatabaseWorker::reader() const { return *reader_queue_; }

// ---------------------------------------------------------------------------------------------------
// The calling convention.

void queue_open(const DatabaseWorker& worker, AppHandle app) {
  (void)worker.sender().queue().send(OpenRequest{app, std::nullopt});
}

Status open(const RequestSender& queue, AppHandle app) {
  Reply<Unit> reply;
  auto answer = reply.get_future();
  return call<Unit>(queue, OpenRequest{app, std::move(reply)}, std::move(answer));
}

Result<Rows> select(const RequestSender& queue, AppHandle app, std::string sql, std::vector<Json> params,
                    std::optional<std::chrono::milliseconds> time_limit) {
  Reply<Rows> reply;
  auto answer = reply.get_future();
  SelectRequest request{app, std::move(sql), std::move(params), std::move(reply)};
  request.time_limit = time_limit;
  return call<Rows>(queue, std::move(request), std::move(answer));
}

Result<CliDatabaseRows> cli_select(const RequestSender& queue, AppHandle app, std::string sql,
                                   std::vector<Json> params) {
  Reply<CliDatabaseRows> reply;
  auto answer = reply.get_future();
  return call<CliDatabaseRows>(queue, CliSelectRequest{app, std::move(sql), std::move(params), std::move(reply)},
                               std::move(answer));
}

Result<DatabaseExecuteResult> execute(const RequestSender& queue, AppHandle app, std::string sql,
                                      std::vector<Json> params) {
  Reply<DatabaseExecuteResult> reply;
  auto answer = reply.get_future();
  return call<DatabaseExecuteResult>(queue, ExecuteRequest{app, std::move(sql), std::move(params), std::move(reply)},
                                     std::move(answer));
}

Result<DatabaseBatchResult> execute_batch(const RequestSender& queue, AppHandle app,
                                          std::vector<DatabaseStatement> statements) {
  Reply<DatabaseBatchResult> reply;
  auto answer = reply.get_future();
  return call<DatabaseBatchResult>(queue, ExecuteBatchRequest{app, std::move(statements), std::move(reply)},
                                   std::move(answer));
}

Result<Rows> nearest_vectors(const RequestSender& queue, AppHandle app, std::vector<float> vector, int k) {
  Reply<Rows> reply;
  auto answer = reply.get_future();
  return call<Rows>(queue, NearestRequest{app, NearestQuery{std::move(vector), k}, std::move(reply)},
                    std::move(answer));
}

Result<Rows> select_apart(const DatabaseWorker& worker, const std::string& sql, const std::vector<Json>& params) {
  ConnectionSlot slot;
  auto connection = database_read_connection(slot, *worker.shared());
  if (!connection.ok()) return connection.error();
  return run_select(**connection, sql, params);
}

bool run_on_reader(const RequestSender& reader, AppHandle app, ReadTask task) {
  return reader.queue().send(ReadTaskRequest{app, std::move(task)});
}

Result<std::uint64_t> revision(const RequestSender& queue) {
  std::promise<std::uint64_t> reply;
  auto answer = reply.get_future();
  if (!queue.queue().send(RevisionRequest{std::move(reply)})) return fail(kWorkerStopped);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kWorkerStopped);
  }
}

Status close(const RequestSender& queue, std::optional<std::chrono::milliseconds> limit) {
  std::promise<void> reply;
  auto answer = reply.get_future();
  if (!queue.queue().send(CloseRequest{std::move(reply)})) return fail(kWorkerStopped);
  if (limit && answer.wait_for(*limit) == std::future_status::timeout) return fail(kCloseTimedOut);
  try {
    answer.get();
    return ok_status();
  } catch (const std::future_error&) {
    return fail(kWorkerStopped);
  }
}

// ---------------------------------------------------------------------------------------------------
// JSON forms.

Result<DatabaseStatement> decode_statement(const Json& value) {
  auto kind_of = [](const Json& v) -> std::string {
    switch (v.type()) {
      case Json::value_t::null:
        return "null";
      case Json::value_t::boolean:
        return "boolean `" + v.dump() + "`";
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
      case Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
      case Json::value_t::string:
        return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
      case Json::value_t::array:
        return "sequence";
      default:
        return "map";
    }
  };
  auto read_params = [&](const Json& params) -> Result<std::vector<Json>> {
    if (!params.is_array()) return fail("invalid type: " + kind_of(params) + ", expected a sequence");
    return params.get<std::vector<Json>>();
  };
  auto read_sql = [&](const Json& sql) -> Result<std::string> {
    if (!sql.is_string()) return fail("invalid type: " + kind_of(sql) + ", expected a string");
    return sql.get<std::string>();
  };
  const Json* sql = nullptr;
  const Json* params = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct DatabaseStatement with 2 elements");
    }
    sql = &value[0];
    params = &value[1];
  } else if (value.is_object()) {
    // The parser keeps the last of a repeated key, so a repeat cannot be seen (nor sent by JSON.stringify).
    auto found_sql = value.find("sql");
    auto found_params = value.find("params");
    if (found_sql == value.end()) return fail("missing field `sql`");
    if (found_params == value.end()) return fail("missing field `params`");
    sql = &*found_sql;
    params = &*found_params;
  } else {
    return fail("invalid type: " + kind_of(value) + ", expected struct DatabaseStatement");
  }
  auto text = read_sql(*sql);
  if (!text.ok()) return text.error();
  auto list = read_params(*params);
  if (!list.ok()) return list.error();
  return DatabaseStatement{std::move(*text), std::move(*list)};
}

OrderedJson DatabaseExecuteResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["rowsAffected"] = rows_affected;
  out["lastInsertId"] = last_insert_id;
  out["revision"] = revision;
  return out;
}

OrderedJson DatabaseBatchResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["rowsAffected"] = rows_affected;
  out["revision"] = revision;
  return out;
}

Json CliDatabaseRows::to_json() const { return Json{{"columns", columns}, {"rows", rows}}; }

}  // namespace vondo::storage
