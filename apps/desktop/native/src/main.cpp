// The process entry: new files become private and core dumps go off for every role, then the first role
// that claims the process does its work, otherwise the environment is prepared for the toolkit and
// WebKit's helper processes (which must not be readable either), and the desktop application starts.
#include <cstdio>
#include <string>

#include "cli_usage.hpp"
#include "environment.hpp"
#include "lib.hpp"
#include "linux_hud.hpp"
#include "mcp_proxy.hpp"
#include "process_guard.hpp"
#include "shell/app_dirs.hpp"
#include "shell/web_process_guard.hpp"
#include "strip.hpp"

int main(int argc, char** argv) {
  using namespace vondo;
  // Before any thread exists, so that every thread and child process starts with them.
  process_guard::restrict_file_creation();
  if (const std::string failed = process_guard::disable_core_dumps(); !failed.empty()) {
    std::fprintf(stderr, "Vondo could not turn core dumps off (%s); it goes on.\n", failed.c_str());
  }
  if (cli_usage::run_if_requested(argc, argv)) return 0;
  if (mcp_proxy::run_mcp_proxy(argc, argv)) return 0;
  if (strip::run_strip_toggle(argc, argv)) return 0;
  if (linux_hud::run_if_requested(argc, argv)) return 0;
  environment::ProcessEnvironment env;
  const auto files = environment::files_under("/");
  environment::configure_linux_appimage_runtime(env, files);
  environment::configure_linux_display_backend(env, files);
  environment::configure_webkit_memory(env);
  if (auto cache = shell::app_cache_dir(); cache.ok()) {
    if (auto armed = shell::arm_web_process_guard(*cache / "web-process-guard"); !armed.ok()) {
      std::fprintf(stderr, "%s\n", armed.message().c_str());
    }
  }
  lib::run(argc, argv);
}
