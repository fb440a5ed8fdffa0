// Reads that run on the read-only database thread itself: a task queued there steps its queries row by
// row and answers its own caller from that thread, so a reply needs no thread of its own to wait on the
// read and no copy of the rows as JSON values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage.hpp"

struct sqlite3_stmt;

namespace vondo::storage {

/** One row of a query being stepped; its texts stay valid until the next row. */
class RowView {
 public:
  explicit RowView(sqlite3_stmt* statement) : statement_(statement) {}
  bool is_integer(int column) const;
  bool is_text(int column) const;
  std::int64_t integer(int column) const;
  /** A text column's bytes as SQLite holds them (not checked as UTF-8); empty for other kinds. */
  std::string_view text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

/** What a read task may do on the read-only thread. */
class ReadAccess {
 public:
  using RowVisitor = std::function<Status(const RowView&)>;
  virtual ~ReadAccess() = default;
  /**
   * Runs a query through the thread's statement cache, handing each row to `visit` in order; a failure
   * from `visit` ends the query and comes back. Statement errors as `select` gives them.
   */
  virtual Status each_row(const std::string& sql, const std::vector<Json>& params, const RowVisitor& visit) = 0;
  /**
   * The writer's revision, never older than a write whose rows a query before this call saw (it may be
   * that of a write still running or just failed, as a revision asked after the rows may be newer).
   */
  virtual std::uint64_t revision() const = 0;
};

/** Runs on the read-only thread with its connection, or the error that keeps it from opening. */
using ReadTask = std::function<void(Result<ReadAccess*>)>;

/**
 * Queues the task on the read-only thread's queue (`reader`); it runs there in arrival order with the
 * other reads and must answer whoever waits for it itself. A task the thread never runs (it stopped) is
 * destroyed unrun. False, and the task destroyed, when the queue no longer takes requests. Any thread;
 * never blocks on the read.
 */
bool run_on_reader(const RequestSender& reader, AppHandle app, ReadTask task);

}  // namespace vondo::storage
