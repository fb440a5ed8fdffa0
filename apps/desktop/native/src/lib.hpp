// The desktop application's assembly: `run` creates the managed state, registers the command table,
// builds the manifest on its own thread and enters the event loop; the setup hook starts the back end's
// long-lived services in a fixed order. Also the second-launch handler and the host-portal registration.
//
// Only assembly lives here: every feature module is below it, and none includes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "state.hpp"

namespace vondo::lib {

/** The desktop application. Never returns; the process ends with the event loop's exit code. */
[[noreturn]] void run(int argc, char** argv);

/**
 * The second launch's arguments (program path first), handed over by the single-instance guard: deep
 * links, the agent marker, the strip toggle, activation links, else the main window. Main thread.
 */
void handle_second_launch(shell::Application& app, AppState& state, const std::vector<std::string>& args);

/**
 * Registers the application id with the host portal registry (outside a sandbox), signals `registered`
 * once that step has ended, then probes for a tray host and records the answer in `integration`.
 * Blocking; run it on a worker thread.
 */
void register_host_portal(const std::function<void()>& registered, os_integration::IntegrationState& integration);

/** Gives the state the desktop's tray and points the library-write, capture and paste-stack hooks at it. Before the
 * setup phases. */
void wire_tray(AppState& state);

/** The "tray" phase: builds the tray (a failure is logged and start-up goes on), then loads its recent clips. */
void setup_tray(shell::Application& app, AppState& state);

/**
 * The "cli-endpoint" phase: starts the local endpoint with the commands' parts of the state. A failure is
 * logged as "phase=cli-endpoint failed" (its text is not: it may name the user's files) and start-up goes on.
 */
void setup_cli_endpoint(shell::Application& app, AppState& state);

}  // namespace vondo::lib
