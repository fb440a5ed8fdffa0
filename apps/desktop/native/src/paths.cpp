#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "shell/app_dirs.hpp"

namespace vondo::paths {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

/** The operating system's text for an error, with its number, as users of the logs expect it. */
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace

std::optional<std::string> read_text_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

Result<fs::path> vondo_home_dir() {
  auto home = shell::user_home_dir();
  if (!home.ok()) return home.error();
  return *home / ".vondo";
}

Result<fs::path> vondo_database_path() {
  auto home = vondo_home_dir();
  if (!home.ok()) return home.error();
  return *home / "clips.db";
}

std::error_code create_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return error;
  if (::chmod(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code write_private_file(const fs::path& file, std::span<const unsigned char> bytes) {
  // The bytes go to a new file beside the old one, which replaces it in one rename once they are on
  // disk: a crash leaves the old file or the new one, never a torn one.
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temporary = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code result;
  if (::fchmod(fd, 0600) != 0) result = last_error();
  size_t written = 0;
  while (!result && written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = last_error();
    } else if (n == 0) {
      result = std::make_error_code(std::errc::io_error);  // "failed to write whole buffer"
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (!result && ::fsync(fd) != 0) result = last_error();
  if (::close(fd) != 0 && !result) result = last_error();
  if (!result && ::rename(temporary.c_str(), file.c_str()) != 0) result = last_error();
  if (result) {
    ::unlink(temporary.c_str());
    return result;
  }
  // The rename itself is durable once the folder is synced.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return last_error();
  if (::fsync(folder) != 0) result = last_error();
  ::close(folder);
  return result;
}

std::error_code write_private_file(const fs::path& file, std::string_view text) {
  return write_private_file(file, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<fs::path> prepare_vondo_database_path() { return prepare_vondo_database_path(shell::app_config_dir()); }

Result<fs::path> prepare_vondo_database_path(const Result<fs::path>& config_dir) {
  auto database = vondo_database_path();
  if (!database.ok()) return database.error();
  if (auto error = create_private_dir(database->parent_path())) {
    return fail("Unable to create database directory: " + os_error_text(error));
  }
  if (!config_dir.ok()) return config_dir.error();
  const fs::path legacy = *config_dir / "vondo.db";
  struct stat info {};
  if (::stat(legacy.c_str(), &info) == 0 && ::stat(database->c_str(), &info) != 0) {
    std::error_code error;
    // copy_file carries the permission bits over with the content.
    fs::copy_file(legacy, *database, fs::copy_options::none, error);
    if (error) return fail("Unable to migrate desktop database: " + os_error_text(error));
    // A write-ahead log that still holds committed changes goes along, under the copy's name (the
    // shared-memory index is rebuilt from it).
    const fs::path wal = legacy.string() + "-wal";
    if (::stat(wal.c_str(), &info) == 0 && info.st_size > 0) {
      fs::copy_file(wal, database->string() + "-wal", fs::copy_options::overwrite_existing, error);
      if (error) return fail("Unable to migrate desktop database: " + os_error_text(error));
    }
  }
  return database;
}

}  // namespace vondo::paths
