// The script the shell puts into every page before the page's own scripts run: it defines
// `window.__VONDO_SHELL__` with the window's label, `invoke` (commands over the ipc scheme), `listen`,
// `emit` and `emitTo` (events), and `deliver`, through which the shell hands events to the page.
#pragma once

#include <string>

namespace vondo::shell {

/** The bridge script for the window `label`. */
std::string bridge_script(const std::string& label);

}  // namespace vondo::shell
