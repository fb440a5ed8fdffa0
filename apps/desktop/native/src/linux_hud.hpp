// The HUD helper process: a small always-on-top popup drawn by a child process.
#pragma once

namespace vondo::linux_hud {

/** Claims the process when the first argument is "--linux-hud-helper"; true when it did. */
bool run_if_requested(int argc, char** argv);

}  // namespace vondo::linux_hud
