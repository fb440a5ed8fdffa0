// The capability report and start at login, timed in-process: `platform_capabilities`'s body (every live
// test and the reply's JSON) and `set_autostart` true then false through the autostart entry in a
// scratch XDG_CONFIG_HOME. Prints JSON; bench/capabilities.py runs it and compares with the targets.
//
//   cmake --build build --target vondo_bench_capabilities
//   scripts/desktop-session build/bench/vondo_bench_capabilities [calls=50]
#include "capabilities.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture.hpp"
#include "clipboard.hpp"
#include "environment.hpp"
#include "hotkeys.hpp"
#include "os_integration/autostart.hpp"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vondo;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
  hotkeys::Accelerators shortcuts;
  capture::CaptureService capture;
  std::vector<double> report;
  std::size_t bytes = 0;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bytes = capabilities::build_report(capabilities::observe(shortcuts, capture)).dump().size();
    report.push_back(since(start));
  }
  std::sort(report.begin(), report.end());
  // Where the time goes: the three tests that leave the process, one call each after the run.
  auto part = [](auto work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return since(start);
  };
  const double focused = part([] { (void)clipboard::foreground_app(); });
  const double probe = part([] { (void)linux_portal::probe(); });
  const double tray = part([] { (void)linux_portal::tray_host_present(); });

  char pattern[] = "/tmp/vondo-bench-autostart-XXXXXX";
  const std::filesystem::path scratch = ::mkdtemp(pattern);
  environment::MapEnvironment env({{"XDG_CONFIG_HOME", scratch.string()}});
  Guarded<std::optional<bool>> stored;
  const auto start = std::chrono::steady_clock::now();
  const bool on = os_integration::set_autostart(env, stored, true);
  const bool off = os_integration::set_autostart(env, stored, false);
  const double toggle = since(start);
  std::filesystem::remove_all(scratch);

  std::printf(
      "{\"calls\": %d, \"median_ms\": %.3f, \"max_ms\": %.3f, \"reply_bytes\": %zu, \"autostart_on_off_ms\": %.3f, "
      "\"autostart_answers\": [%s, %s], \"focused_app_ms\": %.3f, \"portal_probe_ms\": %.3f, \"tray_host_ms\": %.3f}\n",
      calls, report[report.size() / 2], report.back(), bytes, toggle, on ? "true" : "false", off ? "true" : "false",
      focused, probe, tray);
  return 0;
}
