// Owning handles for GLib's reference-counted and allocated things, so that no path out of a function
// (an early return, an exception) leaks or double-frees one:
//
//   GObjectPtr<T>     one reference to a GObject (g_object_unref)
//   GVariantPtr       one reference to a GVariant (g_variant_unref); take floating values with `sink`
//   GBytesPtr         one reference to a GBytes (g_bytes_unref)
//   GCharPtr          a string GLib allocated (g_free); GStrvPtr for a NULL-ended string array (g_strfreev)
//   GMainContextPtr   one reference to a GMainContext (g_main_context_unref)
//   AttachedSource    a source attached to a main context: destroyed (detached) and released together
//   GErrorSlot        a GError out-parameter that frees what it receives
//   SignalConnection  a handler connected to a GObject's signal, disconnected when the handle goes, unless
//                     the object has gone first (it holds only a weak reference to it)
//   DBusSubscription  a D-Bus signal subscription on a connection, unsubscribed when the handle goes
//
// Each handle owns exactly one reference or allocation; moves transfer it and copies are not allowed. A
// handle may be used on any thread the object itself may be used on; SignalConnection's disconnect is
// safe from any thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace vondo::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/** Takes over a reference the caller already owns (a constructor's or a `*_new` function's). */
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

/** Owns a variant whether it arrived floating (g_variant_new) or as a full reference (a call's reply). */
inline GVariantPtr sink(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GSourceDestroy {
  void operator()(GSource* source) const {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using AttachedSource = std::unique_ptr<GSource, GSourceDestroy>;

/** A GError out-parameter: pass `out()`, read `message`; what was received is freed with the slot. */
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { reset(); }

  /** The address to hand to a GLib call; an earlier error is freed first. */
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  /** The error's message, or `fallback` when there is no error or it has no message. */
  std::string message(const char* fallback) const {
    return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
  }
  void reset() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

/** One handler on one GObject signal; disconnected on destruction unless the object has gone already. */
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : weak_(std::make_unique<GWeakRef>()) {
    g_weak_ref_init(weak_.get(), instance);
    id_ = g_signal_connect(instance, signal, handler, data);
  }
  SignalConnection(SignalConnection&& other) noexcept
      : weak_(std::move(other.weak_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      weak_ = std::move(other.weak_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!weak_) return;
    if (gpointer instance = g_weak_ref_get(weak_.get())) {
      if (id_ != 0 && g_signal_handler_is_connected(instance, id_)) g_signal_handler_disconnect(instance, id_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(weak_.get());
    weak_.reset();
    id_ = 0;
  }

 private:
  std::unique_ptr<GWeakRef> weak_;  // on the heap: GLib keeps the weak reference's address
  gulong id_ = 0;
};

/** One D-Bus signal subscription; it keeps its connection alive and unsubscribes on destruction. */
class DBusSubscription {
 public:
  DBusSubscription() = default;
  DBusSubscription(GDBusConnection* bus, guint id)
      : bus_(bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr), id_(id) {}
  DBusSubscription(DBusSubscription&& other) noexcept = default;
  DBusSubscription& operator=(DBusSubscription&& other) noexcept {
    if (this != &other) {
      unsubscribe();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  DBusSubscription(const DBusSubscription&) = delete;
  DBusSubscription& operator=(const DBusSubscription&) = delete;
  ~DBusSubscription() { unsubscribe(); }

  void unsubscribe() {
    if (bus_ && id_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), id_);
    bus_.reset();
    id_ = 0;
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

}  // namespace vondo::shell
