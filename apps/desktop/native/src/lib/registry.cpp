#include "lib/registry.hpp"

#include "storage.hpp"

namespace vondo::lib {

void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  register_platform_commands(table);
  storage::register_commands(table);
}

}  // namespace vondo::lib
