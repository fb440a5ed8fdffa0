// What kind of desktop session the back end runs in, which XDG desktop portal interfaces answer on the
// session bus, and whether a tray host is there; also the portal's notation of an accelerator.
//
// Every test reads the environment or asks the bus anew at each call; only the session-bus connection for
// portal calls is kept (opened at the first portal call, for the life of the process). Nothing here
// reports an error or writes a log line: a failure becomes the answer each function names.
//
// Threads: the environment tests and `portal_trigger` any thread; `probe`, `tray_host_present` and the
// portal requests block on the bus, so they never run on the event-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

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

/** Whether something owns org.kde.StatusNotifierWatcher, asked on the kept portal connection; true when the
 * question fails. */
bool tray_host_present();

/** The unique bus name that owns the portal's name now; none when nobody does or there is no bus. Never
 * starts the portal. */
std::optional<std::string> portal_owner();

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
 * from "Vondo", with `icon_name` as its icon and as the "desktop-entry" hint, no actions) on the kept
 * session-bus connection. False when there is no bus or service, or the call fails. Blocks.
 */
bool notify_desktop(const std::string& title, const std::string& body, const std::string& icon_name);

/**
 * One shortcut of a GlobalShortcuts exchange: its id and description, and its trigger: the preferred one
 * when asked for, the portal's description of the one it chose when answered.
 */
struct PortalShortcut {
  std::string id;
  std::string description;
  std::string trigger;
};

/**
 * A stop for portal requests that wait for an answer: once `cancel` has been called (any thread, any
 * number of times), a request given it that is under way or made later fails at once with "The desktop
 * portal request was cancelled". Non-copyable; it must outlive the requests it is given to.
 */
class PortalCancel {
 public:
  PortalCancel();
  ~PortalCancel();
  PortalCancel(const PortalCancel&) = delete;
  PortalCancel& operator=(const PortalCancel&) = delete;

  void cancel();
  bool cancelled() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/**
 * One session with the GlobalShortcuts portal, on the kept portal connection.
 *
 * `open` finds the portal's unique bus name and subscribes to `Activated` from that name, before any
 * session exists. `create` (CreateSession) and `bind` (BindShortcuts) each wait for the request's answer
 * with no time limit of their own (the portal may ask the user first); they fail with the D-Bus client's
 * text, or with the response code when the portal answers with anything but success. `listen` starts a
 * thread of the session's own that hands each activation's shortcut id to the callback, one at a time in
 * the order the portal sent them; an activation counts only when it comes from the portal's unique name
 * and names this session's handle. `close` (also the destructor) asks the portal to close a created
 * session, waits for its reply ignoring any error, and stops listening.
 *
 * Any thread; blocks on the bus. Closed from an activation (the listener's own thread), the listener
 * ends once the activation returns, and the destructor waits for it.
 */
class ShortcutSession {
 public:
  using Activation = std::function<void(const std::string& id)>;

  /** With `stop`, every wait of this session (the owner lookup, `create`, `bind`) ends when it is cancelled. */
  static Result<std::unique_ptr<ShortcutSession>> open(Activation on_activated, const PortalCancel* stop = nullptr);
  ~ShortcutSession();
  ShortcutSession(const ShortcutSession&) = delete;
  ShortcutSession& operator=(const ShortcutSession&) = delete;

  Status create();
  /** The portal's answer: the shortcuts it bound, in its order, with their trigger descriptions. */
  Result<std::vector<PortalShortcut>> bind(const std::vector<PortalShortcut>& shortcuts);
  void listen();
  void close();
  /** The session's object path; empty before `create`. */
  std::string handle() const;

  struct Impl;

 private:
  explicit ShortcutSession(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vondo::linux_portal
