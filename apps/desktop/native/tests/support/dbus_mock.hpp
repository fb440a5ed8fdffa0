// A python3-dbusmock service on the test session's bus for the length of a test: Debian's python3 runs
// `-m dbusmock` with a template (a file of ours or one of dbusmock's own) and the test waits until the
// service owns its bus name. Calls the mock recorded are read back with `calls`.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/glib_ptr.hpp"

namespace vondo::testing {

/** Whether `name` has an owner on `bus`. */
inline bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

/**
 * Waits (up to 5 s) until nobody owns `name`: a mock ended with SIGTERM holds its name a moment longer,
 * and a mock made next under that name, or the next test, would find it still there.
 */
inline void wait_until_name_is_gone(GDBusConnection* bus, const std::string& name) {
  for (int i = 0; i < 250 && name_has_owner(bus, name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class DbusMock {
 public:
  DbusMock(const std::string& template_name, const std::string& bus_name, const std::string& object_path,
           const std::string& parameters = "{}")
      : bus_name_(bus_name), object_path_(object_path) {
    const char* argv[] = {"/usr/bin/python3",    "-m",           "dbusmock",         "--template",
                          template_name.c_str(), "--parameters", parameters.c_str(), nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &pid_, nullptr)) {
      return;
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    for (int i = 0; bus_ && i < 150 && !ready_; ++i) {
      ready_ = has_owner();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~DbusMock() {
    if (pid_) {
      kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (bus_) {
      wait_until_name_is_gone(bus_, bus_name_);
      g_object_unref(bus_);
    }
  }
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  bool ready() const { return ready_; }

  /** The arguments of every recorded call of `method`, oldest first (each an array of variants). */
  std::vector<shell::GVariantPtr> calls(const std::string& method) const {
    std::vector<shell::GVariantPtr> found;
    shell::GVariantPtr reply(
        g_dbus_connection_call_sync(bus_, bus_name_.c_str(), object_path_.c_str(), "org.freedesktop.DBus.Mock",
                                    "GetMethodCalls", g_variant_new("(s)", method.c_str()), G_VARIANT_TYPE("(a(tav))"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!reply) return found;
    shell::GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      shell::GVariantPtr call(g_variant_get_child_value(list.get(), i));
      found.emplace_back(g_variant_get_child_value(call.get(), 1));
    }
    return found;
  }

  /** Argument `index` of a recorded call, unboxed. */
  static shell::GVariantPtr arg(const shell::GVariantPtr& args, gsize index) {
    shell::GVariantPtr boxed(g_variant_get_child_value(args.get(), index));
    return shell::GVariantPtr(g_variant_get_variant(boxed.get()));
  }

  /** A text argument; "" when it is not a text. */
  static std::string text_arg(const shell::GVariantPtr& args, gsize index) {
    auto value = arg(args, index);
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr) : "";
  }

 private:
  bool has_owner() const { return name_has_owner(bus_, bus_name_); }

  std::string bus_name_;
  std::string object_path_;
  GPid pid_ = 0;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
};

/** Our portal template's path. */
inline std::string portal_mock_template() { return std::string(VONDO_TEST_SUPPORT_DIR) + "/portal_mock.py"; }

}  // namespace vondo::testing
