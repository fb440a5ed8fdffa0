#include "lib/registry.hpp"

#include "blob_crypto.hpp"
#include "capture.hpp"
#include "link_preview.hpp"
#include "native_library.hpp"
#include "storage.hpp"

namespace vondo::lib {

void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  register_platform_commands(table);
  blob_crypto::register_commands(table);
  link_preview::register_commands(table);
  capture::register_commands(table);
  storage::register_commands(table);
  native_library::register_commands(table);
}

}  // namespace vondo::lib
