// The update check's part of the back end: the status word the tray and the main window show, and the
// command that opens the main window on the update screen.
//
// State: `UpdateState` is this module's part of the managed state. Its status is locked on its own, any
// thread; `show_updates` runs on the event-loop thread.
#pragma once

#include <string>

#include "shell/application.hpp"
#include "shell/guarded.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::windows {
struct Presentation;
}

namespace vondo::updates {

struct UpdateState {
  /** The update check's last status word ("upToDate", "failed", …); "idle" until a check runs. */
  Guarded<std::string> status{std::string("idle")};
};

/**
 * The main window, then "navigate://updates" with whether the screen should check again (when the last
 * status is "upToDate", "failed" or "idle"). Throws when the status lock was poisoned.
 */
void show_updates(shell::Application& app, windows::Presentation& presentation, UpdateState& updates);

/** open_updates. */
void register_commands(commands::CommandTable& table, windows::Presentation& presentation, UpdateState& updates);

}  // namespace vondo::updates
