/*
 * Reports an escaped exception as one line on standard error, then either carries on or ends the
 * process.
 */
#include "shell/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace vondo::shell {

std::string current_exception_text() {
  try {
    // Rethrows the exception in flight to learn its type; with none in flight this would terminate
    // the process.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool contain_panic(std::string_view what, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    std::string line = std::string(what) + " panicked: " + current_exception_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return false;
  }
}

void run_or_exit(std::string_view what, const std::function<void()>& fn) {
  if (!contain_panic(what, fn)) {
    std::fflush(stderr);
    // _Exit skips exit handlers and static destructors.
    std::_Exit(kPanicExitCode);
  }
}

}  // namespace vondo::shell
