// What kind of desktop session the back end runs in, which XDG desktop portal interfaces answer on the
// session bus, and whether a tray host is there; also the portal's notation of an accelerator.
//
// Every test reads the environment or asks the bus anew at each call; only the session-bus connection for
// portal calls is kept (opened at the first portal call, for the life of the process). Nothing here
// reports an error or writes a log line: a failure becomes the answer each function names.
//
// Threads: the environment tests and `portal_trigger` any thread; `probe` and `tray_host_present` block
// on the bus, so they run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vondo::environment {
class Environment;
}

namespace vondo::linux_portal {

/** XDG_SESSION_TYPE is "wayland" (ASCII case ignored, untrimmed), else WAYLAND_DISPLAY is present. */
bool is_wayland(const environment::Environment& env);
bool is_wayland();

/** On a Wayland session, whether our own windows are Wayland windows: GDK_BACKEND does not begin with x11. */
bool windows_on_wayland(const environment::Environment& env);
bool windows_on_wayland();

/** The version of each portal interface that answered; absent when it did not. */
struct PortalProbe {
  std::optional<std::uint32_t> file_chooser;
  std::optional<std::uint32_t> background;
  std::optional<std::uint32_t> notification;
  std::optional<std::uint32_t> global_shortcuts;
  bool operator==(const PortalProbe&) const = default;
};

/** Reads the four interfaces' `version` at once on the kept portal connection and waits for all four. */
PortalProbe probe();

/** Whether something owns org.kde.StatusNotifierWatcher, asked on a connection of its own; true when the question
 * fails. */
bool tray_host_present();

/** The GlobalShortcuts portal's trigger for an accelerator ("CmdOrCtrl+Alt+V" → "CTRL+ALT+v"); none without a key or
 * with two. */
std::optional<std::string> portal_trigger(std::string_view accelerator);

/**
 * Asks the Background portal to start `commandline` at login (`enabled`) or not, on the kept portal
 * connection, and waits for the request's answer with no time limit (the portal may ask the user). The
 * portal's `autostart` result; none when there is no bus or portal, the call is refused, the user cancels
 * or the answer cannot be read. Blocks: blocking pool only.
 */
std::optional<bool> request_autostart(bool enabled, const std::string& commandline);

/**
 * Hands a notification to the Notification portal (`AddNotification` with `id` and exactly a title and a
 * body) and waits for the reply. False when there is no bus or portal, or the call fails. Blocks.
 */
bool add_notification(const std::string& id, const std::string& title, const std::string& body);

/**
 * Hands a notification to the desktop's notification service (org.freedesktop.Notifications `Notify`,
 * from "Vondo", no icon, actions or hints) on the kept session-bus connection. False when there is no bus
 * or service, or the call fails. Blocks.
 */
bool notify_desktop(const std::string& title, const std::string& body);

}  // namespace vondo::linux_portal
