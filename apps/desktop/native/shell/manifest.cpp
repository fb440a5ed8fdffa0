#include "shell/manifest.hpp"

namespace vondo::shell {

bool WindowPermissions::allows(const std::string& command) const {
  if (denied.count(command) != 0) return false;
  if (commands.count(command) != 0) return true;
  return all_program_commands && command.rfind("plugin:", 0) != 0;
}

const WindowDefinition* ApplicationContext::window(const std::string& label) const {
  for (const auto& definition : windows) {
    if (definition.label == label) return &definition;
  }
  return nullptr;
}

const WindowPermissions* ApplicationContext::permissions_for(const std::string& label) const {
  for (const auto& [window, permissions] : permissions) {
    if (window == label) return &permissions;
  }
  return nullptr;
}

}  // namespace vondo::shell
