// Saving a finished archive into the Downloads folder without replacing anything there: the archive is
// renamed with RENAME_NOREPLACE, or copied into a file created exclusively when the rename cannot cross
// file systems. An entry that appears at the chosen name meanwhile (a file, a dangling link) makes the
// move take the next free name.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "backup.hpp"
#include "backup/files.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using files::cause;
using files::Fd;

/** Attempts of one save before it gives up on names that keep appearing (a bound, never met in use). */
constexpr int kMaxPlacements = 10'000;

/** 0, or the errno of a failed copy (EEXIST when the target appeared). */
int copy_exclusive(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return errno;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777));
  if (!out.ok()) return errno;
  int error = ::fchmod(out.get(), info.st_mode & 07777) == 0 ? 0 : errno;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (error == 0) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    error = files::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)});
  }
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (int closed = out.close(); error == 0) error = closed;
  if (error != 0) ::unlink(target.c_str());
  return error;
}

}  // namespace

Status copy_to_new_file(const fs::path& source, const fs::path& target) {
  if (int error = copy_exclusive(source, target)) return fail(cause(error));
  return ok_status();
}

Result<fs::path> save_archive(std::string_view name, const std::optional<fs::path>& downloads,
                              std::string_view filename, const std::function<void(const fs::path&)>& before_place) {
  if (!valid_export_filename(filename)) return fail("The backup filename is invalid.");
  auto source = archive_path(name);
  if (!source.ok()) return source.error();
  if (!downloads) return fail("The Downloads folder is unavailable.");
  std::uint64_t next = 1;
  for (int attempt = 0; attempt < kMaxPlacements; ++attempt) {
    std::uint64_t chosen = next;
    const fs::path target = unused_path(*downloads, filename, next, &chosen);
    next = chosen + 1;
    if (before_place) before_place(target);
    if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return fail("Vondo could not save the backup: " + cause(errno));
    const int error = copy_exclusive(*source, target);
    if (error == EEXIST) continue;
    if (error != 0) return fail("Vondo could not save the backup: " + cause(error));
    ::unlink(source->c_str());  // the copy is in place; a leftover archive goes at the next start
    return target;
  }
  return fail("Vondo could not save the backup: " + cause(EEXIST));
}

}  // namespace vondo::backup
