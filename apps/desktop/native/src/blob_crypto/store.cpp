// The blob directory and its files: path and id checks, atomic and durable writes under one lock, reads,
// listing and deletion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "blob_crypto.hpp"
#include "diagnostics.hpp"
#include "paths.hpp"
#include "shell/guarded.hpp"
#include "storage.hpp"

namespace vondo::blob_crypto {
namespace {

namespace fs = std::filesystem;

/** Held for the whole of every blob write: existence test, part file, rename. */
Guarded<Unit> BLOB_WRITES;

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::error_code last_error() { return {errno, std::generic_category()}; }

/** "<what>: <cause>", or the storage failure of a full disk (also logged, without any data). */
Error write_failure(std::string_view what, const std::error_code& error) {
  std::string text = std::string(what) + ": " + os_error_text(error);
  if (!storage::is_disk_full(error.value())) return fail(std::move(text));
  text = storage::disk_full_failure(text);
  diagnostics::debug_line("storage", text);
  return fail(std::move(text));
}

/** Closes the descriptor when it goes out of scope. */
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /** Closes now; the error of close(2), which can be the first report of a failed write. */
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

/** The bytes in a new private file, flushed to the disk before it is closed. */
std::error_code write_synced(const fs::path& file, ByteView bytes) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return last_error();
  if (::fchmod(fd.get(), 0600) != 0) return last_error();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

/** Flushes the directory's entries (the rename of a blob into place). */
std::error_code sync_directory(const fs::path& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  // A file system that cannot flush a directory says EINVAL: there is nothing more to do there.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

fs::path part_path(const fs::path& path) {
  fs::path part = path;
  part += ".part";
  return part;
}

struct DirectoryClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<fs::path> blob_directory() {
  auto database = paths::vondo_database_path();
  if (!database.ok()) return database.error();
  if (!database->has_parent_path()) return fail("Unable to resolve blob directory");
  return database->parent_path() / "blobs";
}

Result<fs::path> vondo_blob_path(std::string_view id) {
  if (!is_blob_id(id)) return fail("Not a blob id: " + std::string(id));
  auto dir = blob_directory();
  if (!dir.ok()) return dir.error();
  if (auto error = paths::create_private_dir(*dir)) return write_failure("Unable to create blob directory", error);
  return *dir / std::string(id);
}

bool blob_file_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Status write_blob(const fs::path& path, ByteView bytes, bool overwrite) {
  // Poisoning cannot leave anything half-updated here (the lock guards no value), so it is taken anyway.
  auto lock = BLOB_WRITES.lock_or_recover();
  if (!overwrite && blob_file_exists(path)) return ok_status();
  const fs::path part = part_path(path);
  std::error_code error = write_synced(part, bytes);
  if (!error && ::rename(part.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(part.c_str());  // absent already when the rename went through
    return write_failure("Unable to write blob", error);
  }
  // The file is in place; the rename itself reaches the disk with its directory.
  if (auto synced = sync_directory(path.parent_path())) return write_failure("Unable to write blob", synced);
  return ok_status();
}

Status with_blob_write_lock(const std::function<Status()>& step) {
  auto lock = BLOB_WRITES.lock_or_recover();
  return step();
}

Result<std::optional<Bytes>> read_blob(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return fail("Unable to read blob: " + os_error_text(last_error()));
  }
  // Sized from the file's length; a file that grew since is still read to its end.
  struct stat info {};
  Bytes bytes(::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t used = 0;
  std::error_code error;
  std::uint8_t chunk[16 * 1024];
  for (;;) {
    const bool into_bytes = used < bytes.size();
    ssize_t n = into_bytes ? ::read(fd, bytes.data() + used, bytes.size() - used) : ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = last_error();
      break;
    }
    if (n == 0) break;
    if (!into_bytes) bytes.insert(bytes.end(), chunk, chunk + n);
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  ::close(fd);
  if (error) return fail("Unable to read blob: " + os_error_text(error));
  return std::optional<Bytes>(std::move(bytes));
}

Result<std::vector<StoredBlob>> list_blobs() {
  auto dir = blob_directory();
  if (!dir.ok()) return dir.error();
  std::vector<StoredBlob> ids;
  struct stat info {};
  if (::stat(dir->c_str(), &info) != 0) return ids;  // never written to, or not reachable: nothing stored
  std::unique_ptr<DIR, DirectoryClose> handle(::opendir(dir->c_str()));
  if (!handle) return fail("Unable to list blobs: " + os_error_text(last_error()));
  while (const dirent* entry = ::readdir(handle.get())) {
    std::string_view name(entry->d_name);
    if (!is_blob_id(name)) continue;
    struct stat file {};
    if (::stat((*dir / entry->d_name).c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    const std::int64_t modified_ms = static_cast<std::int64_t>(file.st_mtim.tv_sec) * 1000 +
                                     static_cast<std::int64_t>(file.st_mtim.tv_nsec / 1000000);
    ids.push_back({std::string(name), modified_ms});
  }
  return ids;
}

Status delete_blob_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("Unable to delete blob: " + os_error_text(last_error()));
  }
  return ok_status();
}

}  // namespace vondo::blob_crypto
