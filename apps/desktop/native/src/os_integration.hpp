// Activation arguments and deep links: links of the "vondo" scheme handed to the program on its command
// line, or by a later launch, wait in `IntegrationState` until the main window takes them. Also the
// desktop's tray host, as the start-up probe found it.
//
// State: `IntegrationState` is this module's part of the managed state; the queue has its own lock,
// held only to add or take links, and the tray flag is atomic. Any thread unless a function says so.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "os_integration/drag_out.hpp"
#include "shell/application.hpp"
#include "shell/guarded.hpp"
#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::windows {
struct Presentation;
}

namespace vondo::os_integration {

struct IntegrationState {
  /** Activation links not yet taken by the main window, oldest first. */
  Guarded<std::vector<std::string>> pending_activations;
  /** True once the start-up probe found no owner of org.kde.StatusNotifierWatcher. */
  std::atomic<bool> tray_host_missing{false};
  /** The Background portal's last start-at-login answer in this run; none until one succeeded. */
  Guarded<std::optional<bool>> portal_autostart;
  /** The drag cache's start-up sweep and the delayed deletes of picture exports; a quit joins them. */
  shell::TaskRunner drag_exports{"drag export cleanup"};
};

/**
 * Queues the arguments that begin with "vondo://" (in order), announces `activation://pending` and shows
 * the main window. False, and nothing done, when no argument qualifies. Main thread.
 */
bool handle_activation_args(shell::Application& app, windows::Presentation& presentation, IntegrationState& state,
                            const std::vector<std::string>& args);

/** The queued activation links, oldest first; the queue is left empty. */
std::vector<std::string> take_pending_activations(IntegrationState& state);

/**
 * The deep-link extension's look at a later launch: exactly one argument after the program path that is
 * a link of a configured scheme is announced with `deep-link://new-url` (a list holding the link).
 */
void announce_deep_link(shell::Application& app, const std::vector<std::string>& args);

/**
 * Registers this program (the AppImage at `appimage_path`) as the desktop's handler of every configured
 * URL scheme: a desktop entry under the user's applications directory, made the scheme's default.
 */
Status register_deep_link_schemes(const shell::ApplicationContext& context, const std::string& appimage_path);

/**
 * take_pending_activations, and the native helpers of os_integration/: file actions, drag-out, icons
 * and installed applications, the support log, the computer name and the intent inbox. `clip_files`
 * names the file of a file clip for the drag-out (none: no clip is dragged out as its file).
 */
void register_commands(commands::CommandTable& table, IntegrationState& state, ClipFileLookup clip_files = {});

}  // namespace vondo::os_integration
