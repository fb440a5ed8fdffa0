// The process entry: the first role that claims the process does its work, otherwise the environment is
// prepared for the toolkit and the desktop application starts.
#include "lib.hpp"
#include "linux_hud.hpp"
#include "main/environment.hpp"
#include "mcp_proxy.hpp"

int main(int argc, char** argv) {
  using namespace vondo;
  if (mcp_proxy::run_mcp_proxy(argc, argv)) return 0;
  if (mcp_proxy::run_strip_toggle(argc, argv)) return 0;
  if (linux_hud::run_if_requested(argc, argv)) return 0;
  environment::ProcessEnvironment env;
  const auto files = environment::files_under("/");
  environment::configure_linux_appimage_runtime(env, files);
  environment::configure_linux_display_backend(env, files);
  lib::run(argc, argv);
}
