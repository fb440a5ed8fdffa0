// Registering the application id with the host portal registry, and finding out whether the session
// has a tray host.
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "diagnostics.hpp"
#include "lib.hpp"
#include "linux_portal.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::lib {
namespace {

constexpr const char* kAppId = "com.vondo.desktop";

/** The portal client's own sandbox test: /.flatpak-info, or a "snap." control group. */
bool portal_sees_sandbox() {
  if (::access("/.flatpak-info", F_OK) == 0) return true;
  std::ifstream cgroups("/proc/" + std::to_string(::getpid()) + "/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    // Lines read "id:controllers:path"; the path's segments are the group names.
    auto path = line.substr(line.rfind(':') + 1);
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (path.compare(start, 5, "snap.") == 0) return true;
      start = end + 1;
    }
  }
  return false;
}

/** A fresh, private connection to the session bus. */
shell::GObjectPtr<GDBusConnection> open_session_bus(shell::GErrorSlot& error) {
  shell::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return nullptr;
  return shell::GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

/** Empty on success, else the error's text. */
std::string register_app_id() {
  if (!g_application_id_is_valid(kAppId)) return std::string("invalid application id ") + kAppId;
  if (portal_sees_sandbox()) return {};
  shell::GErrorSlot error;
  auto bus = open_session_bus(error);
  if (!bus) return error.message("no session bus");
  shell::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.host.portal.Registry", "Register", g_variant_new("(sa{sv})", kAppId, nullptr), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return error.message("registration failed");
  return {};
}

}  // namespace

void register_host_portal(const std::function<void()>& registered, os_integration::IntegrationState& integration) {
  std::string error = register_app_id();
  if (!error.empty()) diagnostics::debug_line("portal", "app id not registered: " + error);
  registered();
  integration.tray_host_missing.store(!linux_portal::tray_host_present());
}

}  // namespace vondo::lib
