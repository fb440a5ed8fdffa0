// A later launch hands its argument list to this instance: deep links first, then the agent marker,
// the strip toggle, or activation links, and otherwise the main window comes forward.
#include <algorithm>

#include "lib.hpp"
#include "os_integration.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::lib {
namespace {

bool has_argument(const std::vector<std::string>& args, const char* marker) {
  return std::any_of(args.begin(), args.end(), [marker](const std::string& arg) { return arg == marker; });
}

}  // namespace

void handle_second_launch(shell::Application& app, AppState& state, const std::vector<std::string>& args) {
  os_integration::announce_deep_link(app, args);
  if (has_argument(args, "--started-by-agent")) return;
  if (has_argument(args, "--strip")) {
    strip::toggle_strip(app, state.presentation, state.strip);
    return;
  }
  if (!os_integration::handle_activation_args(app, state.presentation, state.os_integration, args)) {
    windows::open_main_window(app, state.presentation);
  }
}

}  // namespace vondo::lib
