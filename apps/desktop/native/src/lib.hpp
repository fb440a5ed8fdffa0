// The desktop application's body: `run` assembles the application (managed state, shell, handlers),
// builds the manifest on its own thread and enters the event loop; the setup hook starts the back end's
// long-lived services in a fixed order. Also the main-window helpers every road to the library ends
// in, window presentation, the second-launch handler and the host-portal registration.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "state.hpp"

namespace vondo::lib {

/** The desktop application. Never returns; the process ends with the event loop's exit code. */
[[noreturn]] void run(int argc, char** argv);

/** Where the main window should open the library. */
struct LibraryTarget {
  std::optional<std::string> collection_id;
  std::optional<bool> search;
  std::optional<bool> stack;
  nlohmann::ordered_json to_json() const;
};

// Main-window helpers: main thread.
void open_main_window(shell::Application& app);
void hide_main_window(shell::Application& app);
void open_library(shell::Application& app, const LibraryTarget& target);
void open_settings(shell::Application& app);
void show_updates(shell::Application& app, AppState& state);
void open_new_clip(shell::Application& app);
void set_window_presented(shell::Application& app, const std::string& label, bool presented);
bool window_presented(shell::Application& app, AppState& state, const std::string& label);
/** Forgets the presentation flags sent so far (tests only). */
void reset_presented_for_tests();

/** The second launch's arguments (program path first), handed over by the single-instance guard. */
void handle_second_launch(shell::Application& app, AppState& state, const std::vector<std::string>& args);

/** True once the tray-host probe found no owner of org.kde.StatusNotifierWatcher. */
extern std::atomic<bool> TRAY_HOST_MISSING;

/**
 * Registers the application id with the host portal registry (outside a sandbox), signals `registered`
 * once that step has ended, then probes for a tray host. Blocking; run it on a worker thread.
 */
void register_host_portal(const std::function<void()>& registered);

}  // namespace vondo::lib
