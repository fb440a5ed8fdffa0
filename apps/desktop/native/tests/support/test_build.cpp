// Marks the test executable as a test build (see main/process_guard.hpp): this strong definition
// replaces the program's weak one when the tests are linked.
#include "process_guard.hpp"

namespace vondo::process_guard {

bool is_test_build() noexcept { return true; }

}  // namespace vondo::process_guard
