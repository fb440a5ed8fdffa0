// The local endpoint's assembly: what its commands reach in the running application, and its phase of
// start-up.
#include <future>

#include "cli_server.hpp"
#include "cli_server/dispatch.hpp"
#include "diagnostics.hpp"
#include "lib.hpp"
#include "paths.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"

namespace vondo::lib {
namespace {

/** How long a connection thread waits for the main thread to take an event to the main window. */
constexpr auto kMainThreadWait = std::chrono::seconds(5);

/** Emits to the window "main" on the main thread; false when there is no such window (or no loop to ask). */
mcp_host::MainWindowSink main_window_sink(shell::Application& app) {
  return [&app](const std::string& event, const nlohmann::json& payload) {
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    shell::post_to_main([&app, taken, event, payload] {
      const bool present = app.window("main") != nullptr;
      if (present) app.emit_to("main", event, payload);
      taken->set_value(present);
    });
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return false;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;  // the loop has ended and dropped the task
    }
  };
}

}  // namespace

void setup_cli_endpoint(shell::Application& app, AppState& state) {
  cli_server::CommandParts parts;
  parts.app = &app;
  parts.capture = capture::app_host(app, state.capture, state.clipboard);
  parts.database = &state.database;
  parts.emit = [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
  parts.toggle_strip = [&app, &state] {
    shell::post_to_main([&app, &state] { strip::toggle_strip(app, state.presentation, state.strip); });
  };
  parts.key_requests = &state.cli_key_requests;
  parts.mcp = {&state.mcp_host, main_window_sink(app), {}};
  parts.ask_for_key = [&app, &state](const std::string& request_id) {
    shell::post_to_main([&app, &state, request_id] {
      windows::open_main_window(app, state.presentation);
      app.emit_to("main", "cli://key-request", nlohmann::json{{"requestId", request_id}});
    });
  };
  auto home = paths::vondo_home_dir();
  if (!home.ok() || !cli_server::start_cli_server(state.cli_server, *home,
                                                  [parts = std::move(parts)](const cli_server::CliRequest& r) {
                                                    return cli_server::handle_cli_request(parts, r);
                                                  })
                         .ok()) {
    diagnostics::debug_line("setup", "phase=cli-endpoint failed");
  }
}

}  // namespace vondo::lib
