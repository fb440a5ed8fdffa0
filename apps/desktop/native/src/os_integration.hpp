// Activation arguments and deep links: links of the "vondo" scheme handed to the program on its command
// line, or by a later launch, wait in AppState until the main window takes them.
#pragma once

#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/result.hpp"
#include "state.hpp"

namespace vondo::os_integration {

/**
 * Queues the arguments that begin with "vondo://" (in order), announces `activation://pending` and shows
 * the main window. False, and nothing done, when no argument qualifies. Main thread.
 */
bool handle_activation_args(shell::Application& app, AppState& state, const std::vector<std::string>& args);

/** The queued activation links, oldest first; the queue is left empty. */
std::vector<std::string> take_pending_activations(AppState& state);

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

}  // namespace vondo::os_integration
