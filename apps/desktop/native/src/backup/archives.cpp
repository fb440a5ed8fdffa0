// The backups folder, archive names, the archive files' own operations and the start-up sweep.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "backup.hpp"
#include "backup/files.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using files::cause;
using files::Fd;

// Turns archive names into paths inside one folder and does the create, append, read and delete
// work there through plain file descriptors. New names come from new_archive, while names handed
// in go through archive_path, which checks the form first and resolves the folder second. An
// import starts with begin_import, because append_import opens without creating, and its chunks
// land in the order of the calls. The functions share no state in memory, so the folder's entries
// are the one record of which archives exist.
constexpr std::string_view kSuffix = ".vondo";
constexpr std::string_view kExportPrefix = "vondo-backup-";
constexpr std::size_t kHexDigits = 32;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Lets a unique_ptr own the directory stream, so sweep closes it on every way out; closing it also
// closes the descriptor that dirfd borrows from it.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

/** Reads 16 bytes from the system's random source. */
Result<std::array<std::uint8_t, 16>> random_name_bytes() {
  // Sixteen bytes become 32 hex digits, the count that kHexDigits demands of a name.
  std::array<std::uint8_t, 16> bytes{};
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail("No randomness for a backup name: " + cause(errno));
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop continues from where the last one
  // stopped.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file sets no errno, so EIO stands in to give the message a real cause.
    if (n <= 0) return fail("No randomness for a backup name: " + cause(n < 0 ? errno : EIO));
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Follows links, so a link whose target is missing counts as free here; code that places a file
// under the name still has to refuse to replace an entry.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool is_archive_name(std::string_view name) {
  // The size test comes first, which keeps begin() + kHexDigits inside the name. Upper-case digits
  // fail, so an archive has one accepted spelling.
  return name.size() == kHexDigits + kSuffix.size() && name.ends_with(kSuffix) &&
         std::all_of(name.begin(), name.begin() + kHexDigits, is_lower_hex);
}

Result<fs::path> backups_dir() {
  auto cache = shell::app_cache_dir();
  if (!cache.ok()) return fail("Unable to find the cache folder: " + cache.message());
  const fs::path dir = *cache / "backups";
  if (auto error = paths::create_private_dir(dir)) {
    return fail("Unable to create the backup folder: " + cause(error.value()));
  }
  return dir;
}

Result<NewArchive> new_archive() {
  auto bytes = random_name_bytes();
  if (!bytes.ok()) return bytes.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  // High digit first: the byte 0x3f gives "3" and then "f".
  for (std::uint8_t byte : *bytes) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0x0f]);
  }
  name += kSuffix;
  auto dir = backups_dir();
  if (!dir.ok()) return dir.error();
  // Nothing is created on disk yet; the caller opens the path with the flags it needs.
  return NewArchive{name, *dir / name};
}

Result<fs::path> archive_path(std::string_view name) {
  // A name that passes holds no slash and cannot be "..", so the join below stays directly inside
  // the folder.
  if (!is_archive_name(name)) return fail("Not a backup archive.");
  auto dir = backups_dir();
  if (!dir.ok()) return dir.error();
  return *dir / std::string(name);
}

bool valid_export_filename(std::string_view filename) {
  // 13 is the length of the prefix alone. Prefix and suffix cannot overlap, so the shortest name
  // that passes every test is the 19-byte "vondo-backup-.vondo".
  if (filename.size() < 13 || filename.size() > 96) return false;
  if (!filename.starts_with(kExportPrefix) || !filename.ends_with(kSuffix)) return false;
  // Leaving out the slash keeps the name a single path component.
  return std::all_of(filename.begin(), filename.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

fs::path unused_path(const fs::path& dir, std::string_view filename, std::uint64_t from, std::uint64_t* chosen) {
  std::string_view stem = filename;
  while (stem.ends_with(kSuffix)) stem.remove_suffix(kSuffix.size());
  // With "vondo-backup-a.vondo" taken, n = 2 tries "vondo-backup-a-2.vondo". A caller that loses a
  // race can pass the chosen number plus one as `from` to go on without retesting earlier names. A
  // `from` of 0 is treated as 1.
  for (std::uint64_t n = std::max<std::uint64_t>(from, 1);; ++n) {
    fs::path candidate = n == 1 ? dir / std::string(filename)
                                : dir / (std::string(stem) + "-" + std::to_string(n) + std::string(kSuffix));
    if (!path_exists(candidate)) {
      if (chosen) *chosen = n;
      return candidate;
    }
  }
}

// Cannot tell an abandoned archive from one in use, so it has to run before any archive is created
// or imported in this session.
void sweep() {
  auto dir = backups_dir();
  if (!dir.ok()) return;
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir->c_str()));
  if (!handle) return;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    // Deletes relative to the open folder. The flag 0 means plain unlinking, so a directory with a
    // matching name stays, and a failed deletion does not stop the loop.
    if (is_archive_name(name)) ::unlinkat(::dirfd(handle.get()), entry->d_name, 0);
  }
}

Result<std::string> create_archive(std::span<const std::uint8_t> bytes) {
  auto archive = new_archive();
  if (!archive.ok()) return archive.error();
  // O_EXCL makes a name collision an error instead of overwriting another archive.
  Fd fd(::open(archive->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.ok()) return fail("Unable to create the backup: " + cause(errno));
  // A partly written file stays: the page has no name for it, and the next start's sweep removes it.
  if (int error = files::write_all(fd.get(), bytes)) return fail("Unable to write the backup: " + cause(error));
  // Closed by hand because some file systems report a failed write only at close, and the name
  // must not be handed out in that case.
  if (int error = fd.close()) return fail("Unable to write the backup: " + cause(error));
  return archive->name;
}

Result<std::vector<std::uint8_t>> read_archive(std::string_view name, std::uint64_t offset, std::uint64_t length) {
  // Checked before anything is opened, which also bounds the buffer allocated below.
  if (length > kMaxReadBytes) return fail("That read is too large.");
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail("Unable to open the backup: " + cause(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(cause(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::vector<std::uint8_t> bytes;
  // Also keeps size - offset from wrapping below. With a size of 1000, an offset of 900 and a
  // length of 300, the buffer gets 100 bytes.
  if (offset >= size) return bytes;
  // Sized for what the file holds, never more than asked for.
  bytes.resize(static_cast<std::size_t>(std::min(length, size - offset)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Unable to read the backup: " + cause(errno));
    // The file became shorter after its size was taken; the resize after the loop drops the
    // unfilled tail.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<std::string> begin_import() {
  auto archive = new_archive();
  if (!archive.ok()) return archive.error();
  // Creates the empty file that append_import requires; O_NOFOLLOW makes a link under that name an
  // error.
  Fd fd(::open(archive->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.ok()) return fail("Unable to copy the backup: " + cause(errno));
  if (int error = fd.close()) return fail("Unable to copy the backup: " + cause(error));
  return archive->name;
}

Result<std::uint64_t> append_import(std::string_view name, std::span<const std::uint8_t> chunk) {
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  // O_APPEND puts each write at the current end, so no offset is passed between calls. Without
  // O_CREAT, a discarded archive gives an error and does not come back holding only a later chunk.
  Fd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return fail("Unable to copy the backup: " + cause(errno));
  // A failure here can leave part of the chunk in the file, so sending the same chunk again could
  // duplicate bytes.
  if (int error = files::write_all(fd.get(), chunk)) return fail("Unable to copy the backup: " + cause(error));
  struct stat info {};
  // Measured after the write and while the descriptor is still open, so the answer includes this
  // chunk.
  if (::fstat(fd.get(), &info) != 0) return fail(cause(errno));
  if (int error = fd.close()) return fail("Unable to copy the backup: " + cause(error));
  return static_cast<std::uint64_t>(info.st_size);
}

Status discard_archive(std::string_view name) {
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  // ENOENT passes as success, so discarding twice is harmless.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail("Unable to remove the backup: " + cause(errno));
  return ok_status();
}

}  // namespace vondo::backup
