// The host-portal registration and the tray-host probe against the test session's bus, with a small
// in-process stand-in for the portal's registry.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics.hpp"
#include "lib.hpp"

namespace vondo::lib {
namespace {

// GDBus dispatches only what this description lists, so the argument types must match the
// caller's: a string and an a{sv} of options.
constexpr const char* kRegistryXml = R"(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface></node>)";

// Handed to on_call as its user data, so it must outlive the object's registration. An empty
// registered_id means that no Register call came.
struct FakePortal {
  std::string registered_id;
  guint registration = 0;
  guint name = 0;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<FakePortal*>(data);
  if (std::string(method) == "Register") {
    const gchar* id = nullptr;
    // &s borrows the string from the parameters, so it is copied into the std::string and not
    // freed; the null pointer skips the options.
    g_variant_get(parameters, "(&sa{sv})", &id, nullptr);
    portal->registered_id = id;
  }
  // Each call gets an empty reply. Without one the caller would block until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a reference that the caller releases. ASSERT cannot be used in a function with a return
// value, so the caller checks for null again.
GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  EXPECT_NE(bus, nullptr) << "run under scripts/desktop-session";
  return bus;
}

// Asks the bus synchronously, so the name is held when this returns. Flag 4 means do not queue: a
// name owned by someone else gives an answer other than 1 instead of a place in line.
void own(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  ASSERT_EQ(answer, 1u) << name << " is owned by another process on this bus";
}

/** Runs the registration on a worker thread while this thread serves the bus. */
bool register_while_serving(os_integration::IntegrationState& integration) {
  std::atomic<bool> signalled{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    register_host_portal([&] { signalled = true; }, integration);
    finished = true;
  });
  // The iteration does not block, so the loop keeps checking the flag and the deadline while it
  // dispatches portal calls on the default context. The deadline ends only the serving; join still
  // waits for the worker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!finished && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  return signalled;
}

// Searches the log of the whole process, lines of earlier tests included.
bool logged(const std::string& text) {
  for (const auto& line : diagnostics::diagnostic_log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Needs both bus names to be free, so it stands before the test that takes them.
TEST(HostPortalTest, WithoutPortalOrTrayHost) {
  os_integration::IntegrationState integration;
  ASSERT_TRUE(register_while_serving(integration));
  EXPECT_TRUE(logged("] app id not registered: "));
  EXPECT_TRUE(integration.tray_host_missing.load());
}

TEST(HostPortalTest, RegistersWithThePortalAndFindsTheTrayHost) {
  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr);
  FakePortal portal;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kRegistryXml, nullptr);
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // The object is exported before the name is taken, so whoever sees the name also finds the
  // registry behind it.
  portal.registration = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                          &vtable, &portal, nullptr, nullptr);
  own(bus, "org.freedesktop.portal.Desktop");
  // No object is exported for this name: owning it is enough for the probe to find a tray host.
  own(bus, "org.kde.StatusNotifierWatcher");

  const size_t lines_before = diagnostics::diagnostic_log_lines().size();
  os_integration::IntegrationState integration;
  // Starts from true, so the false expected below can only come from the probe.
  integration.tray_host_missing = true;
  ASSERT_TRUE(register_while_serving(integration));
  EXPECT_EQ(portal.registered_id, "com.vondo.desktop");
  EXPECT_EQ(diagnostics::diagnostic_log_lines().size(), lines_before);  // nothing logged on success
  EXPECT_FALSE(integration.tray_host_missing.load());

  // Unregistered while portal is still alive, since the registration points at it.
  g_dbus_connection_unregister_object(bus, portal.registration);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
}

}  // namespace
}  // namespace vondo::lib
