#include "linux_portal.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <array>
#include <cstring>
#include <future>
#include <mutex>
#include <span>
#include <vector>

#include "environment.hpp"
#include "native.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::linux_portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

/** A private connection to the session bus; none when there is no bus. */
shell::GObjectPtr<GDBusConnection> open_session_bus() {
  shell::GErrorSlot error;
  shell::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return nullptr;
  return shell::GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

/** The connection kept for portal calls: opened at the first call, opened again after it closed. */
GDBusConnection* portal_connection() {
  static std::mutex mutex;
  static GDBusConnection* kept = nullptr;  // lives as long as the process
  std::lock_guard<std::mutex> lock(mutex);
  if (kept && !g_dbus_connection_is_closed(kept)) return kept;
  if (kept) g_object_unref(kept);
  kept = open_session_bus().release();
  return kept;
}

/** Errors with which the bus itself (not a portal service) answers a call. */
bool answered_by_bus(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.NoReply" ||
         name == "org.freedesktop.DBus.Error.TimedOut";
}

std::optional<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface) {
  if (!bus) return std::nullopt;
  shell::GErrorSlot error;
  shell::GVariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                       "Get", g_variant_new("(ss)", interface, "version"),
                                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                       error.out()));
  if (reply) {
    shell::GVariantPtr value;
    {
      GVariant* inner = nullptr;
      g_variant_get(reply.get(), "(v)", &inner);
      value.reset(inner);
    }
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value.get());
    return 1;  // a portal that answers with something other than a version still provides the interface
  }
  if (!error || !g_dbus_error_is_remote_error(error.get())) return std::nullopt;  // no answer from anyone
  shell::GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
  const std::string name = remote ? remote.get() : "";
  if (answered_by_bus(name)) return std::nullopt;
  if (name == "org.freedesktop.DBus.Error.InvalidArgs" && error.message("").find(interface) != std::string::npos) {
    return std::nullopt;
  }
  return 1;  // an older portal service without the property
}

}  // namespace

bool is_wayland(const environment::Environment& env) {
  if (auto type = env.text("XDG_SESSION_TYPE");
      type && g_ascii_strcasecmp(type->c_str(), "wayland") == 0 && type->size() == std::strlen("wayland")) {
    return true;
  }
  return env.present("WAYLAND_DISPLAY");
}

bool is_wayland() { return is_wayland(environment::ProcessEnvironment()); }

bool windows_on_wayland(const environment::Environment& env) {
  if (!is_wayland(env)) return false;
  auto backend = env.text("GDK_BACKEND");
  if (!backend) return true;
  const std::string value = ascii_lower(native::linux::trim_white_space(*backend));
  if (value.empty()) return true;
  return value.rfind("x11", 0) != 0;
}

bool windows_on_wayland() { return windows_on_wayland(environment::ProcessEnvironment()); }

PortalProbe probe() {
  GDBusConnection* bus = portal_connection();
  static constexpr std::array<const char*, 4> kInterfaces = {
      "org.freedesktop.portal.FileChooser", "org.freedesktop.portal.Background", "org.freedesktop.portal.Notification",
      "org.freedesktop.portal.GlobalShortcuts"};
  std::vector<std::future<std::optional<std::uint32_t>>> reads;
  reads.reserve(kInterfaces.size());
  for (const char* interface : kInterfaces) {
    reads.push_back(std::async(std::launch::async, [bus, interface] { return interface_version(bus, interface); }));
  }
  PortalProbe answer;
  answer.file_chooser = reads[0].get();
  answer.background = reads[1].get();
  answer.notification = reads[2].get();
  answer.global_shortcuts = reads[3].get();
  return answer;
}

bool tray_host_present() {
  auto bus = open_session_bus();
  if (!bus) return true;
  shell::GErrorSlot error;
  shell::GVariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return true;
  gboolean has_owner = FALSE;
  g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner != FALSE;
}

// ---- The portal's notation -------------------------------------------------------------------------------

namespace {

struct Entry {
  const char* from;
  const char* to;
};

constexpr Entry kPortalModifiers[] = {
    {"alt", "ALT"},        {"option", "ALT"},        {"ctrl", "CTRL"},          {"control", "CTRL"},
    {"cmdorctrl", "CTRL"}, {"cmdorcontrol", "CTRL"}, {"commandorctrl", "CTRL"}, {"commandorcontrol", "CTRL"},
    {"shift", "SHIFT"},    {"super", "LOGO"},        {"meta", "LOGO"},          {"cmd", "LOGO"},
    {"command", "LOGO"},
};

constexpr Entry kPortalKeyNames[] = {
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
    {"tab", "Tab"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"del", "Delete"},
    {"delete", "Delete"},
    {"end", "End"},
    {"home", "Home"},
    {"enter", "Return"},
    {"return", "Return"},
    {"space", "space"},
    {"insert", "Insert"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"backspace", "BackSpace"},
};

const char* look_up(std::span<const Entry> table, std::string_view key) {
  for (const Entry& entry : table) {
    if (key == entry.from) return entry.to;
  }
  return nullptr;
}

bool is_function_key(std::string_view lower) {
  if (lower.size() < 2 || lower[0] != 'f') return false;
  for (char c : lower.substr(1)) {
    if (!g_ascii_isdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> portal_trigger(std::string_view accelerator) {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string piece = native::linux::trim_white_space(std::string(accelerator.substr(start, end - start)));
    start = end + 1;
    if (piece.empty()) continue;
    const std::string lower = ascii_lower(piece);
    if (const char* modifier = look_up(kPortalModifiers, lower)) {
      modifiers.emplace_back(modifier);
      continue;
    }
    if (key) return std::nullopt;
    if (const char* name = look_up(kPortalKeyNames, lower)) {
      key = name;
    } else if (is_function_key(lower)) {
      key = std::string(1, 'F') + lower.substr(1);
    } else {
      key = lower;
    }
  }
  if (!key) return std::nullopt;
  std::string trigger;
  for (const auto& modifier : modifiers) trigger += modifier + "+";
  return trigger + *key;
}

}  // namespace vondo::linux_portal
