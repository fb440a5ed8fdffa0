/*
 * Works out what the desktop session lets the app do and turns it into the JSON reply of the
 * "platform_capabilities" command. The work has two stages: observe gathers facts from the
 * environment, the portals, the shortcut services and the clipboard monitor into an Observations
 * value, and build_report turns that value into rows without asking the system again. Two answers
 * outlive a report: the focused-window query, refreshed in the background, and the portal probe,
 * kept per portal owner. warm_up can start the first query ahead of the first report, and
 * stop_background ends these queries at shutdown.
 */
#include "capabilities.hpp"

#include <glib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "capture.hpp"
#include "clipboard.hpp"
#include "commands.hpp"
#include "environment.hpp"
#include "gnome_shortcut.hpp"
#include "hotkeys.hpp"
#include "native.hpp"
#include "paths.hpp"
#include "shell/task_runner.hpp"

namespace vondo::capabilities {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kSyntheticPasteBackend = "libxdo keystrokes";

// One row of the report. "degraded" still counts as available, so synthetic paste on X11 gives
// available true, status "degraded" and tested false. The ordered JSON type keeps the keys in the
// order they are set here.
json capability(const char* status, bool tested, const std::string& backend, const char* detail) {
  json row;
  // Copied into a string so that the comparisons below look at the characters and not at pointers.
  const std::string s = status;
  row["available"] = s == "available" || s == "degraded";
  row["status"] = s;
  row["tested"] = tested;
  row["backend"] = backend;
  row["detail"] = detail;
  return row;
}

// The optional itself is tested, not the number in it, so an interface that reports version 0
// still counts as present. Version 4 of FileChooser gives the backend "xdg-desktop-portal
// FileChooser v4".
json portal_capability(const char* name, std::optional<std::uint32_t> version) {
  const std::string backend = std::string("xdg-desktop-portal ") + name;
  if (version) {
    return capability("available", true, backend + " v" + std::to_string(*version),
                      "The interface responded on the current session bus and is used when applicable.");
  }
  return capability("unavailable", true, backend,
                    "The interface did not respond on the current session bus; Vondo uses its documented native "
                    "fallback.");
}

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The first match wins: portal, then native registration, then the GNOME shortcut. With both the
// portal and the native backend active, the row names the portal. GNOME comes last because its row
// promises only the paste strip.
json global_hotkey_row(const Observations& seen) {
  const std::string native_backend = seen.wayland ? "compositor native fallback" : "native X11 grab";
  if (seen.portal_shortcuts) {
    return capability("available", true, "GlobalShortcuts portal",
                      "The desktop portal accepted the current shortcuts.");
  }
  if (seen.native_summon) {
    return capability("available", true, native_backend, "The native backend registered the current shortcuts.");
  }
  if (seen.gnome_keybinding) {
    return capability("available", true, "GNOME custom shortcut",
                      "GNOME opens the paste strip from its Keyboard Shortcuts; the other Vondo shortcuts are not "
                      "bound.");
  }
  return capability("unavailable", true, native_backend,
                    "The current shortcut backend did not accept the binding; use the CLI fallback or desktop "
                    "shortcut settings.");
}

json guidance(const Observations& seen) {
  json lines = json::array();
  lines.push_back(
      "Linux integration depends on compositor policy; Vondo reports unavailable capabilities instead of silently "
      "degrading.");
  lines.push_back("Use the vondo shell function/CLI fallback when global shortcuts or paste injection are blocked.");
  if (seen.wayland) {
    lines.push_back(
        "Wayland compositors may block global hotkeys, active-window lookup, clipboard monitoring, and synthetic "
        "paste unless the compositor/portal grants them.");
  }
  // An unknown desktop becomes an empty string, which matches neither search below. Matching is by
  // substring, so a name such as "ubuntu:GNOME" gets the GNOME line, and a name holding both words
  // would get both lines.
  const std::string desktop = seen.desktop ? ascii_lower(*seen.desktop) : std::string();
  if (desktop.find("gnome") != std::string::npos) {
    lines.push_back(seen.tray_host ? "Autostart uses XDG desktop entries."
                                   : "This GNOME shows no tray icons: open Vondo from the app grid, or add the "
                                     "AppIndicator extension for a tray icon. Autostart uses XDG desktop entries.");
  }
  if (desktop.find("kde") != std::string::npos) {
    lines.push_back(
        "KDE Plasma generally supports StatusNotifier tray icons; verify autostart in System Settings > Autostart.");
  }
  return lines;
}

// An unresolved home directory or a failed lookup counts as no file, so the report is still made.
// Only the file's presence is tested; its content is not read.
bool endpoint_file_exists() {
  auto home = paths::vondo_home_dir();
  if (!home.ok()) return false;
  std::error_code error;
  return std::filesystem::exists(*home / "cli.json", error) && !error;
}

}  // namespace

// Wayland takes precedence: a Wayland session that also sets DISPLAY, as with XWayland, is not
// marked x11. Without Wayland, either a session type of "x11" in any letter case or a DISPLAY
// value is enough. When neither holds, both flags stay false and the report's tier is
// "headless-or-unknown".
void observe_session(const environment::Environment& env, Observations& out) {
  out.session_type = native::linux::session_type(env);
  out.desktop = native::linux::desktop_name(env);
  out.wayland = linux_portal::is_wayland(env);
  // The comparison stops at a NUL byte, so the size test rules out a longer string that merely
  // starts with "x11" and a NUL.
  out.x11 = !out.wayland && ((out.session_type && g_ascii_strcasecmp(out.session_type->c_str(), "x11") == 0 &&
                              out.session_type->size() == 3) ||
                             env.text("DISPLAY").has_value());
}

// Nothing means there is no heartbeat to judge: no monitor is running, or the health lock could
// not be taken. build_report treats that like a stale one.
std::optional<std::chrono::milliseconds> heartbeat_age(capture::CaptureService& capture) {
  if (capture.running_monitors() == 0) return std::nullopt;
  auto health = capture.health.lock();
  if (!health.ok()) return std::nullopt;
  const auto& since = (**health).waiting_since;
  // A running monitor with no waiting_since has nothing outstanding, so its age is zero. Otherwise
  // the age runs from that moment: set 1.5 seconds ago, it gives 1500 ms.
  if (!since) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *since);
}

namespace {

/**
 * The focused-window query's latest answer. It runs child processes (a few hundred milliseconds), so a
 * report takes the answer of a query that ran at most `kFocusedRecheck` ago and, when it is older, starts
 * the next one in the background. Only the first report of a run waits, for the query already under way.
 */
class FocusedQuery {
 public:
  // Blocks only while no answer exists. Later calls return the stored answer at once, even an old
  // one; the query started for it serves a later report.
  bool works() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!answer_) {
      start_locked();
      // Waiting releases the mutex, which the background query needs to store its answer. The
      // predicate covers spurious wake-ups and an answer that arrives before the wait begins.
      done_.wait(lock, [this] { return answer_.has_value(); });
      return *answer_;
    }
    if (std::chrono::steady_clock::now() - taken_ >= kFocusedRecheck) start_locked();
    return *answer_;
  }

  // Does nothing once an answer exists; refreshing an old one is left to works.
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answer_) start_locked();
  }

  /** Joins a query under way; none starts afterwards. */
  void stop() { queries_.stop(); }

 private:
  // The caller must hold mutex_. The running_ flag allows one query at a time, so several reports
  // that find the answer old share a single refresh.
  void start_locked() {
    if (running_) return;
    running_ = true;
    auto posted = queries_.post([this] {
      // Runs before the lock is taken, so reports can read the previous answer during the slow
      // child processes.
      const bool works = clipboard::foreground_app().has_value();
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = works;
      taken_ = std::chrono::steady_clock::now();
      running_ = false;
      done_.notify_all();
    });
    if (!posted.ok()) {
      // Quitting: a report still waiting for its first answer gets "does not work" rather than none.
      running_ = false;
      // An earlier real answer is kept; false is stored only where there was none, which frees a
      // waiter in works.
      if (!answer_) answer_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<bool> answer_;
  // When the last finished query stored its answer.
  std::chrono::steady_clock::time_point taken_;
  bool running_ = false;
  shell::TaskRunner queries_{"focused-window query"};
};

// Allocated once and deliberately not freed, so no static destructor can run while a query still
// uses the object.
FocusedQuery& focused_query() {
  static auto* query = new FocusedQuery();  // outlives every background query
  return *query;
}

/**
 * The portal probe's answer for the portal process that owns the name now: asked again only when another
 * process owns it (or none does any more), so a portal that starts, stops or is replaced is seen at once.
 */
linux_portal::PortalProbe current_portals() {
  static std::mutex mutex;
  static std::optional<std::pair<std::optional<std::string>, linux_portal::PortalProbe>> kept;
  // Read before the probe so it can be compared with the owner afterwards. No owner is a valid key
  // too: while nothing owns the name, the answer kept for that state is reused.
  const auto owner = linux_portal::portal_owner();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept && kept->first == owner) return kept->second;
  }
  // Probed without the mutex, so a slow portal does not hold up other reports. Two reports at once
  // may therefore both probe.
  auto found = linux_portal::probe();
  // Asking may have started the portal on demand: key the answer by the owner after the probe.
  const auto after = linux_portal::portal_owner();
  std::lock_guard<std::mutex> lock(mutex);
  // Kept only when the owner was the same before and after. If nobody owned the name and the probe
  // started a portal, this answer is returned but not stored, and the next report probes the new
  // owner.
  if (after == owner) kept.emplace(owner, found);
  return found;
}

}  // namespace

// Returns without waiting for the query, so it suits startup.
void warm_up() { focused_query().start(); }

void stop_background() { focused_query().stop(); }

// Can block: the first call waits for the focused-window query, and a changed portal owner means a
// new probe.
Observations observe(hotkeys::Accelerators& shortcuts, capture::CaptureService& capture) {
  Observations seen;
  observe_session(environment::ProcessEnvironment(), seen);
  seen.focused_app = focused_query().works();
  seen.portals = current_portals();
  seen.tray_host = linux_portal::tray_host_present();
  seen.endpoint_file = endpoint_file_exists();
  {
    // The block limits how long the lock is held, so it is free again before the GNOME lookup. A
    // lock that cannot be taken counts as no native shortcut.
    auto summon = shortcuts.summon_hotkey.lock();
    seen.native_summon = summon.ok() && (**summon).has_value();
  }
  seen.portal_shortcuts = shortcuts.portal_shortcuts_active.load();
  seen.gnome_keybinding = gnome_shortcut::installed().has_value();
  seen.heartbeat_age = heartbeat_age(capture);
  return seen;
}

// Depends only on its argument, so equal observations give equal reports.
json build_report(const Observations& seen) {
  const bool any_portal = seen.portals.file_chooser || seen.portals.background || seen.portals.notification ||
                          seen.portals.global_shortcuts;
  // The limit itself is already stale: an age equal to kHeartbeatFresh gives the "unavailable"
  // row, as does a missing age.
  const bool heartbeat = seen.heartbeat_age && *seen.heartbeat_age < kHeartbeatFresh;
  json report;
  report["platform"] = "linux";
  report["sessionType"] = seen.session_type.value_or("unknown");
  report["desktop"] = seen.desktop ? json(*seen.desktop) : json(nullptr);
  // Tests Wayland first, in line with observe_session, which sets x11 only when wayland is false.
  report["tier"] = seen.wayland ? "wayland-restricted" : seen.x11 ? "x11-fuller" : "headless-or-unknown";
  report["globalHotkey"] = global_hotkey_row(seen);
  report["activeAppDetection"] = seen.focused_app
                                     ? capability("available", true, seen.x11 ? "xprop/xdotool" : "sway IPC",
                                                  "A live focused-window query succeeded.")
                                     : capability("unavailable", true, seen.x11 ? "xprop/xdotool" : "sway IPC",
                                                  "A live focused-window query failed in this session.");
  report["clipboardMonitoring"] = heartbeat ? capability("available", true, "clipboard monitor heartbeat",
                                                         "The clipboard monitor has reported a recent heartbeat.")
                                            : capability("unavailable", true, "clipboard monitor heartbeat",
                                                         "The clipboard monitor has not reported a recent heartbeat.");
  // The only rows with tested false, since a real test would type into another application.
  report["syntheticPaste"] =
      seen.x11 ? capability("degraded", false, kSyntheticPasteBackend,
                            "The input backend is linked, but Vondo will not inject a test keystroke into another app. "
                            "The first real paste is the safe verification point.")
               : capability("unavailable", false, kSyntheticPasteBackend,
                            "Wayland blocks generic synthetic input; Vondo copies the clip and leaves the final paste "
                            "to you.");
  report["portals"] = any_portal ? capability("available", true, "D-Bus portal interfaces",
                                              "At least one portal interface responded on the current session bus.")
                                 : capability("unavailable", true, "D-Bus portal interfaces",
                                              "No requested portal interface responded on the current session bus.");
  report["portalFileChooser"] = portal_capability("FileChooser", seen.portals.file_chooser);
  report["portalBackground"] = portal_capability("Background", seen.portals.background);
  report["portalNotifications"] = portal_capability("Notification", seen.portals.notification);
  report["portalGlobalShortcuts"] = portal_capability("GlobalShortcuts", seen.portals.global_shortcuts);
  report["cliFallback"] = seen.endpoint_file
                              ? capability("available", true, "local authenticated endpoint",
                                           "The running app's authenticated CLI endpoint exists.")
                              // The report is made by the running app: starting it is no remedy. Without the
                              // file the endpoint did not start, which this build's command line does not have.
                              : capability("unavailable", true, "local authenticated endpoint",
                                           "This build has no local command-line endpoint; use the shortcuts or the "
                                           "window instead.");
  report["tray"] = seen.tray_host
                       ? capability("available", true, "StatusNotifier host", "The desktop hosts tray icons.")
                       : capability("unavailable", true, "StatusNotifier host",
                                    "Nothing on this desktop hosts tray icons, so Vondo has no icon; it "
                                    "opens from the app grid.");
  report["guidance"] = guidance(seen);
  return report;
}

// The handler keeps references to both services, so they must outlive the table's use of it. It is
// asynchronous because observe can block.
void register_commands(commands::CommandTable& table, hotkeys::Accelerators& shortcuts,
                       capture::CaptureService& capture) {
  table.add("platform_capabilities", commands::Mode::Async,
            [&shortcuts, &capture](commands::CommandContext&) -> Result<commands::Reply> {
              return commands::Reply(build_report(observe(shortcuts, capture)));
            });
}

}  // namespace vondo::capabilities
