// The global shortcuts' part of the managed state: the accelerator of each action, in the toolkit's
// notation, and whether the desktop portal holds the shortcuts instead of our own key grabs.
//
// Each field is locked on its own or atomic; any thread. Nothing here is persisted: every launch starts
// from these defaults.
#pragma once

#include <atomic>
#include <string>

#include "shell/guarded.hpp"

namespace vondo::hotkeys {

struct Accelerators {
  Guarded<std::string> summon{std::string("Ctrl+Alt+V")};
  Guarded<std::string> paste_plain{std::string("Ctrl+Shift+V")};
  Guarded<std::string> create_clip{std::string("Ctrl+Alt+N")};
  Guarded<std::string> start_stack{std::string("Ctrl+Alt+S")};
  std::atomic<bool> portal_shortcuts_active{false};
};

}  // namespace vondo::hotkeys
