// The factory reset: erases this installation's library and keys so that the next start is a first start.
#include <string>

#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "storage.hpp"
#include "storage/worker.hpp"

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto kCloseLimit = std::chrono::seconds(30);
constexpr const char* kBusy = "Vondo's database is busy. Nothing was removed. Try the reset again in a moment.";

/** The items the reset names, in the order it deletes them; a search then finds any that remain. */
constexpr const char* kNamedItems[] = {
    "vondo.identity",           "vondo.groupKey",    "vondo.retiredGroupKeys",        "vondo.groupKeyTransition",
    "vondo.keys.initialized",   "vondo.databaseKey", "vondo.databaseKey.initialized", "keys.group",
    "vondo.googleDrive.tokens",
};

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

/** Keeps the writer from opening the database again until the reset has ended, however it ends. */
class ResetHold {
 public:
  explicit ResetHold(WorkerShared& shared) : shared_(shared) { shared_.reset_hold.store(true); }
  ResetHold(const ResetHold&) = delete;
  ResetHold& operator=(const ResetHold&) = delete;
  ~ResetHold() { shared_.reset_hold.store(false); }

 private:
  WorkerShared& shared_;
};

Status close_thread(const RequestSender& queue, std::chrono::milliseconds limit) {
  auto closed = close(queue, limit);
  if (!closed.ok() && closed.message() == kCloseTimedOut) return fail(kBusy);
  return closed;
}

/** Removes the file; one that does not exist is skipped. */
Status remove_file(const fs::path& file) {
  std::error_code error;
  fs::remove(file, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(os_error_text(error));
  return ok_status();
}

}  // namespace

Status factory_reset_blocking(const DatabaseWorker& worker) { return factory_reset_blocking(worker, kCloseLimit); }

Status factory_reset_blocking(const DatabaseWorker& worker, std::chrono::milliseconds close_limit) {
  // Held before the close is queued: once the writer has closed, every request it takes until the reset
  // ends is answered "closed" instead of creating the files again.
  ResetHold hold(*worker.shared());

  if (auto closed = close_thread(worker.sender(), close_limit); !closed.ok()) return closed;
  if (auto closed = close_thread(worker.reader(), close_limit); !closed.ok()) return closed;

  auto home = paths::vondo_home_dir();
  if (!home.ok()) return home.error();
  std::error_code error;
  if (fs::exists(fs::symlink_status(*home, error))) {
    fs::remove_all(*home, error);
    if (error) return fail("Unable to remove Vondo data: " + os_error_text(error));
  }

  auto config = shell::app_config_dir();
  if (!config.ok()) return config.error();
  for (const char* name : {"vondo.db", "vondo.db-wal", "vondo.db-shm"}) {
    if (auto removed = remove_file(*config / name); !removed.ok()) return removed;
  }

  for (const char* item : kNamedItems) {
    if (auto removed = secure_store_delete(item); !removed.ok()) return removed;
  }
  // Whatever else the service holds (numbered retired keys, with or without gaps, and items of earlier
  // builds) goes too.
  auto remaining = secure_store_list();
  if (!remaining.ok()) return remaining.error();
  for (const auto& item : *remaining) {
    if (auto removed = secure_store_delete(item); !removed.ok()) return removed;
  }
  return ok_status();
}

}  // namespace vondo::storage
