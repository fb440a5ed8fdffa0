#include "process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vondo::process_guard {

// The shipped program's answer. The test executable's own strong definition replaces this weak one at
// link time; an executable that links none (the program, the benches) gets false.
[[gnu::weak]] bool is_test_build() noexcept { return false; }

std::string disable_core_dumps() {
  std::string failed;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) failed = std::string("RLIMIT_CORE: ") + std::strerror(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    failed += (failed.empty() ? "" : "; ") + std::string("PR_SET_DUMPABLE: ") + std::strerror(errno);
  }
  return failed;
}

void restrict_file_creation() noexcept { ::umask(077); }

}  // namespace vondo::process_guard
