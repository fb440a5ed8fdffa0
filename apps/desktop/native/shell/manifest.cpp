/*
 * Answers lookups over the window definitions, permissions and event patterns by scanning them in
 * order, so the first entry with a label wins. Returned pointers and references point into the
 * context and last only as long as it does.
 */
#include "shell/manifest.hpp"

namespace vondo::shell {

bool WindowPermissions::allows(const std::string& command) const {
  // Checked first so that a denial beats both the explicit list and the blanket grant.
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

const std::string& ApplicationContext::content_security_policy_for(const std::string& label) const {
  const WindowDefinition* definition = window(label);
  return definition && !definition->content_security_policy.empty() ? definition->content_security_policy
                                                                    : content_security_policy;
}

bool ApplicationContext::is_back_end_event(const std::string& event) const {
  for (const auto& pattern : back_end_events) {
    if (pattern.ends_with("://*") ? event.starts_with(pattern.substr(0, pattern.size() - 1)) : event == pattern) {
      return true;
    }
  }
  return false;
}

const WindowPermissions* ApplicationContext::permissions_for(const std::string& label) const {
  for (const auto& [window, permissions] : permissions) {
    if (window == label) return &permissions;
  }
  return nullptr;
}

}  // namespace vondo::shell
