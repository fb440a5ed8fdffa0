// The platform capability report: what works in the running desktop session and why, row by row, with a
// tier that sums the session up and guidance sentences for the user.
//
// The report is built in two halves: `observe` runs the tests (environment, the focused-window query,
// the portal probe, the tray host, the endpoint file, the shortcut and capture state) and blocks while it
// does; `build_report` turns what was observed into the reply and is pure. Two slow tests keep their
// answers: the focused-window query (child processes) is re-run in the background once its answer is
// `kFocusedRecheck` old, and the portal probe is asked again whenever another process owns the portal's
// name. Everything else is asked anew at each call. Nothing is logged or emitted.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "linux_portal.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::environment {
class Environment;
}
namespace vondo::hotkeys {
struct Accelerators;
}
namespace vondo::capture {
class CaptureService;
}

namespace vondo::capabilities {

/** A focused-window answer at least this old is asked again, in the background, by the next report. */
inline constexpr std::chrono::milliseconds kFocusedRecheck{10000};

/** A capture heartbeat at least this old counts as none. */
inline constexpr std::chrono::milliseconds kHeartbeatFresh{5000};

struct Observations {
  std::optional<std::string> session_type;
  std::optional<std::string> desktop;
  bool wayland = false;
  bool x11 = false;
  bool focused_app = false;
  linux_portal::PortalProbe portals;
  bool tray_host = false;
  bool endpoint_file = false;
  bool native_summon = false;
  bool portal_shortcuts = false;
  bool gnome_keybinding = false;
  /** How long ago the clipboard monitor last showed it was alive; none when it never did. */
  std::optional<std::chrono::milliseconds> heartbeat_age;
};

/** Session type, desktop and the Wayland and X11 flags from an environment; the rest is left as it was. */
void observe_session(const environment::Environment& env, Observations& out);

/** Starts the first focused-window query in the background, so that the first report need not wait. */
void warm_up();

/** Quit: waits for a focused-window query under way; none starts afterwards. The quitting thread. */
void stop_background();

/** Every test of one call, on the calling thread (blocks on the session bus; the first call of a run also on
 * the focused-window query). */
Observations observe(hotkeys::Accelerators& shortcuts, capture::CaptureService& capture);

/** The `PlatformCapabilities` reply, keys in their fixed order. */
nlohmann::ordered_json build_report(const Observations& seen);

/** The capture service's last sign of life: now while nothing waits for it, else since when something has. */
std::optional<std::chrono::milliseconds> heartbeat_age(capture::CaptureService& capture);

/** platform_capabilities. */
void register_commands(commands::CommandTable& table, hotkeys::Accelerators& shortcuts,
                       capture::CaptureService& capture);

}  // namespace vondo::capabilities
