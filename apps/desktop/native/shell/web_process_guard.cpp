/*
 * Installs the embedded library on disk and points this process's environment at it. The bytes go
 * to a temporary file in the target directory, which is then renamed to a name hashed from its
 * content; after that, files of other versions are removed and LD_PRELOAD is changed last. A
 * failed write or rename returns before that, leaving LD_PRELOAD as it was.
 */
#include "shell/web_process_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vondo::embedded {
extern const std::span<const unsigned char> web_process_guard;
}  // namespace vondo::embedded

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

// Reads errno, so call it right after the call that failed, before anything else can overwrite the
// value.
std::string failure(const std::string& what) {
  return "Vondo could not " + what + " (" + std::strerror(errno) + "); its web processes stay readable.";
}

/** A name that changes with the library's bytes, so that instances of two versions keep their own. */
std::string library_name(std::span<const unsigned char> bytes) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "web-process-guard-%016llx.so", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

std::span<const unsigned char> web_process_guard_library() { return embedded::web_process_guard; }

Result<fs::path> arm_web_process_guard(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error || ::chmod(dir.c_str(), 0700) != 0) return fail(failure("prepare " + dir.string()));
  const auto bytes = web_process_guard_library();
  const fs::path library = dir / library_name(bytes);
  std::string temporary = (dir / ".web-process-guard.XXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(failure("write its web process guard in " + dir.string()));
  bool written = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part: if 4096 of 10000 bytes go out, the next round starts at 4096
    // with 5904 left. Zero counts as failure, so the loop cannot spin.
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // The close comes first in the expression, so the descriptor is released even when a write has
  // failed.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), library.c_str()) != 0) {
    // Built before the unlink, which could change errno.
    const std::string why = failure("write its web process guard in " + dir.string());
    ::unlink(temporary.c_str());
    return fail(why);
  }
  // Libraries of other versions go; one a running helper still maps stays in memory until it ends.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name != library.filename() && name.rfind("web-process-guard-", 0) == 0) fs::remove(entry.path(), error);
  }
  const char* inherited = std::getenv("LD_PRELOAD");
  std::string preload = library.string();
  // With "/x/a.so" inherited, the value becomes the library's path, a colon, then "/x/a.so".
  if (inherited && inherited[0] != '\0') preload += std::string(":") + inherited;
  if (::setenv("LD_PRELOAD", preload.c_str(), 1) != 0) return fail(failure("name its web process guard"));
  return library;
}

}  // namespace vondo::shell
