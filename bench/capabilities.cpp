// The capability report and start at login, timed in-process: `platform_capabilities`'s body (its tests
// and the reply's JSON) after the warm-up the program does at setup, each slow test once on its own, and
// `set_autostart` true then false through the autostart entry in a scratch XDG_CONFIG_HOME. Prints JSON;
// bench/capabilities.py runs it beside the page's run and compares with the targets.
//
//   cmake --build build --target vondo_bench_capabilities
//   scripts/desktop-session build/bench/vondo_bench_capabilities [calls=50]
#include "capabilities.hpp"

#include <gio/gio.h>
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
  // As the program does at setup: the first focused-window query runs before the first report.
  capabilities::warm_up();
  (void)capabilities::observe(shortcuts, capture);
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
  // The tray question as it was asked before, on a session-bus connection opened and closed for it.
  const double tray = part([] {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  });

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
