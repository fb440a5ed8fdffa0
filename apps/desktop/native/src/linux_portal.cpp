/*
 * Talks over the session bus to the desktop portal, the notification service and the bus itself,
 * and tells from the environment whether the session and its windows use Wayland. Calls borrow one
 * connection kept by portal_connection. Portal methods that answer later by a signal go through
 * portal_request, which blocks its thread until the answer, a cancel or the portal's exit. A
 * shortcut session follows the order open, create, bind, listen, close: open subscribes to
 * activations, and they are delivered once listen runs its thread. portal_trigger converts
 * accelerators to the portal's notation.
 */
#include "linux_portal.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <span>
#include <thread>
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
  // Only A to Z change, whatever the locale, so the bytes of UTF-8 text pass through untouched.
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

/** A private connection to the session bus; none when there is no bus. */
shell::GObjectPtr<GDBusConnection> open_session_bus() {
  shell::GErrorSlot error;
  shell::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return nullptr;
  // A private connection, unlike the shared one of g_bus_get, does not end the process by default
  // when the bus goes away. The message-bus flag makes it register with the bus and receive the
  // unique name that request paths are built from.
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
  // The pointer is borrowed: callers must not release it.
  if (kept && !g_dbus_connection_is_closed(kept)) return kept;
  if (kept) g_object_unref(kept);
  // A failed attempt leaves null here, so the next call tries again.
  kept = open_session_bus().release();
  return kept;
}

/** Errors with which the bus itself (not a portal service) answers a call. */
bool answered_by_bus(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.NoReply" ||
         name == "org.freedesktop.DBus.Error.TimedOut";
}

// Gives nothing when the interface is not available and otherwise its version, with 1 standing for
// an interface that is there but does not state one. The call can block up to the default D-Bus
// timeout.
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
      // Unpacking a variant gives a new reference to the inner value, which the smart pointer then
      // owns.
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
  // Only an InvalidArgs error whose text names the interface means that the portal does not have
  // it; the same error about something else falls through to version 1.
  if (name == "org.freedesktop.DBus.Error.InvalidArgs" && error.message("").find(interface) != std::string::npos) {
    return std::nullopt;
  }
  return 1;  // an older portal service without the property
}

}  // namespace

bool is_wayland(const environment::Environment& env) {
  // The comparison ignores case. The length is compared as well because the C string comparison
  // stops at an embedded zero.
  if (auto type = env.text("XDG_SESSION_TYPE");
      type && g_ascii_strcasecmp(type->c_str(), "wayland") == 0 && type->size() == std::strlen("wayland")) {
    return true;
  }
  // A session type other than wayland does not settle it: x11 together with a WAYLAND_DISPLAY
  // still counts as Wayland.
  return env.present("WAYLAND_DISPLAY");
}

bool is_wayland() { return is_wayland(environment::ProcessEnvironment()); }

// GDK tries the backends in GDK_BACKEND in order, so only the start of the list decides:
// "x11,wayland" gives false, "wayland,x11" gives true, and an unset or blank value leaves the
// session's own answer.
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
  // The reads run side by side because each may wait for a slow portal; the probe then takes as
  // long as the slowest one, not as long as all four together.
  std::vector<std::future<std::optional<std::uint32_t>>> reads;
  reads.reserve(kInterfaces.size());
  for (const char* interface : kInterfaces) {
    reads.push_back(std::async(std::launch::async, [bus, interface] { return interface_version(bus, interface); }));
  }
  PortalProbe answer;
  // The indexes follow the order of kInterfaces, so the two must change together. Each get waits
  // for its thread, and without a bus all four answers are empty.
  answer.file_chooser = reads[0].get();
  answer.background = reads[1].get();
  answer.notification = reads[2].get();
  answer.global_shortcuts = reads[3].get();
  return answer;
}

// Answers false only when the bus clearly says that nobody owns the watcher's name. With no bus or
// a failed call it answers true, so doubt counts as present.
bool tray_host_present() {
  GDBusConnection* bus = portal_connection();
  if (!bus) return true;
  shell::GErrorSlot error;
  shell::GVariantPtr reply(
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return true;
  gboolean has_owner = FALSE;
  g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner != FALSE;
}

// Asks the bus, not the portal, so the question does not start a portal that is not running; the
// answer is then nothing.
std::optional<std::string> portal_owner() {
  GDBusConnection* bus = portal_connection();
  if (!bus) return std::nullopt;
  shell::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!reply) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  // The unpacked text belongs to the reply, so it is copied before the reply is freed.
  return std::string(owner);
}

// ---- Requests ------------------------------------------------------------------------------------------

namespace {

/** A fresh token of letters and digits for a request or session object. */
std::string fresh_token() {
  // The token becomes one element of an object path, where only letters, digits and underscores
  // are allowed.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string token = "vondo_";
  // The upper bound is exclusive and sizeof counts the terminating zero: 37 - 1 = 36 gives indexes
  // 0 to 35.
  for (int i = 0; i < 16; ++i) token += kAlphabet[g_random_int_range(0, sizeof(kAlphabet) - 1)];
  return token;
}

/** ":1.42" → "1_42", the form portal object paths take. */
std::string path_form(const char* unique_name) {
  std::string name = unique_name ? unique_name : "";
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

/** The answer of one portal request: its response code and results, once the `Response` signal came. */
struct RequestAnswer {
  bool done = false;
  bool portal_gone = false;
  // Starts as the portal's code for a request that ended in some other way, so an answer never
  // filled in cannot pass for success, which is 0.
  std::uint32_t code = 2;
  shell::GVariantPtr results;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<RequestAnswer*>(data);
  // The first answer stands. The type is checked before unpacking because g_variant_get requires a
  // format that matches the value.
  if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  // The @ form hands out a new reference to the dictionary, which the answer then owns.
  g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
  answer->results.reset(results);
  answer->done = true;
}

/** The portal's name lost its owner: a request still open will never be answered. */
void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
  auto* answer = static_cast<RequestAnswer*>(data);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // An empty new owner means that the name was given up. A direct change to another owner has a
  // non-empty one and does not set the flag.
  if (std::strcmp(name, kPortalName) == 0 && new_owner[0] == '\0') answer->portal_gone = true;
}

/** The D-Bus client's text for a failed call, without GDBus's remote-error prefix. */
std::string call_error_text(const shell::GErrorSlot& error, const char* fallback) {
  // Stripping edits the error in place, so it is done on a copy:
  // "GDBus.Error:org.freedesktop.DBus.Error.Failed: busy" becomes "busy".
  if (!error) return fallback;
  GError* copy = g_error_copy(error.get());
  g_dbus_error_strip_remote_error(copy);
  std::string text = copy->message ? copy->message : fallback;
  g_error_free(copy);
  return text;
}

constexpr const char* kCancelled = "The desktop portal request was cancelled";

// The wait in portal_request sleeps inside its context and would not notice a cancel by itself.
// Waking a context is allowed from any thread.
void wake_context(GCancellable*, gpointer context) { g_main_context_wakeup(static_cast<GMainContext*>(context)); }

/**
 * Calls a portal method that answers through a Request object named by `handle_token`: subscribes to the
 * request's `Response` first, sends the call, then waits (on a main context of this thread's own) for the
 * answer, with no time limit while the portal is there. Fails with the D-Bus client's text when the call
 * fails, the connection closes or the portal leaves the bus before an answer, and with `kCancelled` once
 * `cancellable` (when given) is cancelled.
 */
Result<RequestAnswer> portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                     GVariant* parameters, const std::string& handle_token,
                                     GCancellable* cancellable = nullptr) {
  // The parameters arrive as a floating reference. Taking it first frees them on every way out,
  // including the early return without a bus.
  shell::GVariantPtr owned_parameters(g_variant_ref_sink(parameters));
  if (!bus) return fail("no session bus");
  // The portal derives the request's path from the caller's unique name and token, so it is known
  // before the call: ":1.42" and "vondo_x" give a path ending in /request/1_42/vondo_x.
  // Subscribing to it in advance means that even an immediate answer is not missed.
  const std::string request_path = "/org/freedesktop/portal/desktop/request/" +
                                   path_form(g_dbus_connection_get_unique_name(bus)) + "/" + handle_token;
  GMainContext* context = g_main_context_new();
  // GDBus delivers signals to the context that is the thread's default at the time of subscribing.
  // With one of its own, the callbacks run only in the iterations below, on this thread, so the
  // answer needs no lock and no other event source of the program runs meanwhile.
  g_main_context_push_thread_default(context);
  RequestAnswer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  const guint owner_watch = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
      G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &answer, nullptr);
  // A cancel wakes the wait below (at once when it came before: the handler then runs right here).
  const gulong cancel_hook =
      cancellable ? g_cancellable_connect(cancellable, G_CALLBACK(wake_context), context, nullptr) : 0;
  shell::GErrorSlot error;
  // The reply carries only the request's handle and shows that the call was accepted; the outcome
  // comes later with the signal.
  shell::GVariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, interface, method,
                                                       owned_parameters.get(), G_VARIANT_TYPE("(o)"),
                                                       G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error.out()));
  if (reply) {
    while (!answer.done && !answer.portal_gone && !g_dbus_connection_is_closed(bus) &&
           !g_cancellable_is_cancelled(cancellable)) {
      // Blocks until a signal or a wake-up, after which all four conditions are tested again. A
      // null cancellable never counts as cancelled.
      g_main_context_iteration(context, TRUE);
    }
  }
  // Disconnecting waits for a handler that is running in another thread, so none can touch the
  // context after it is released below.
  if (cancel_hook != 0) g_cancellable_disconnect(cancellable, cancel_hook);
  // Queued signals point at the local answer, so both subscriptions end and the context is emptied
  // before this function returns.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_dbus_connection_signal_unsubscribe(bus, owner_watch);
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // The order of the tests matters: an answer that arrived before the cancel is kept, while a
  // cancelled call, which also has no reply, is reported as cancelled and not as a failed call.
  if (!answer.done && g_cancellable_is_cancelled(cancellable)) return fail(kCancelled);
  if (!reply) return fail(call_error_text(error, "the portal call failed"));
  if (!answer.done) return fail("The desktop portal left the session bus before it answered");
  return answer;
}

/** Sends `method` without arguments to a portal object and waits for its reply; the outcome is not read. */
void call_and_forget(GDBusConnection* bus, const std::string& path, const char* interface, const char* method) {
  if (!bus) return;
  // The reply is waited for but may be an error; it is held only so that it is freed.
  shell::GVariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, path.c_str(), interface, method, nullptr,
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

}  // namespace

// Returns the state the portal granted, which may differ from the one asked for. It returns
// nothing when there is no bus, the request failed or was refused, or the answer does not mention
// autostart. It blocks for as long as the portal keeps its question open.
std::optional<bool> request_autostart(bool enabled, const std::string& commandline) {
  GDBusConnection* bus = portal_connection();
  if (!bus) return std::nullopt;
  const std::string token = fresh_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // The portal must get the same token that portal_request is given below, or the answer would
  // arrive under a path nobody listens to.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "reason",
                        g_variant_new_string("Start Vondo at login so clipboard capture is ready"));
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(enabled));
  g_variant_builder_add(&options, "{sv}", "dbus-activatable", g_variant_new_boolean(FALSE));
  const char* argv[] = {commandline.c_str(), nullptr};
  // The command goes in as a single argument: it is not split at spaces.
  g_variant_builder_add(&options, "{sv}", "commandline", g_variant_new_strv(argv, 1));
  auto answer = portal_request(bus, "org.freedesktop.portal.Background", "RequestBackground",
                               g_variant_new("(sa{sv})", "", &options), token);
  if (!answer.ok() || answer->code != 0 || !answer->results) return std::nullopt;
  gboolean autostart = FALSE;
  if (!g_variant_lookup(answer->results.get(), "autostart", "b", &autostart)) return std::nullopt;
  return autostart != FALSE;
}

// True means that the portal accepted the notification, not that it was seen. A notification sent
// again under the same id replaces the earlier one.
bool add_notification(const std::string& id, const std::string& title, const std::string& body) {
  GDBusConnection* bus = portal_connection();
  if (!bus) return false;
  GVariantBuilder notification;
  g_variant_builder_init(&notification, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&notification, "{sv}", "title", g_variant_new_string(title.c_str()));
  g_variant_builder_add(&notification, "{sv}", "body", g_variant_new_string(body.c_str()));
  shell::GErrorSlot error;
  shell::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.portal.Notification", "AddNotification",
      g_variant_new("(sa{sv})", id.c_str(), &notification), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  return reply != nullptr;
}

// Sends straight to the notification service without going through the portal. True means that the
// service took the message.
bool notify_desktop(const std::string& title, const std::string& body, const std::string& icon_name) {
  GDBusConnection* bus = portal_connection();
  if (!bus) return false;
  // The portal finds the icon through the registered application id; the notification service is told
  // the icon's name, which is also the desktop entry's.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name.c_str()));
  shell::GErrorSlot error;
  // The 0 asks for a new notification instead of replacing one, the empty list means no action
  // buttons, and -1 leaves the display time to the service.
  shell::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@asa{sv}i)", "Vondo", 0u, icon_name.c_str(), title.c_str(), body.c_str(),
                    g_variant_new_strv(nullptr, 0), &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  return reply != nullptr;
}

// ---- GlobalShortcuts session ---------------------------------------------------------------------------

namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// Reads a text entry, or gives an empty string when the dictionary or key is missing or the type
// is another. Object paths are accepted as well because a session handle may come in either type.
std::string lookup_text(GVariant* dictionary, const char* key) {
  if (!dictionary) return {};
  shell::GVariantPtr value(g_variant_lookup_value(dictionary, key, nullptr));
  if (!value) return {};
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value.get(), nullptr);
  }
  return {};
}

}  // namespace

struct PortalCancel::Impl {
  shell::GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
};

PortalCancel::PortalCancel() : impl_(std::make_unique<Impl>()) {}

PortalCancel::~PortalCancel() = default;

// A cancel cannot be undone: it ends a wait in progress, and any later open, create or bind given
// this object fails with the cancelled text.
void PortalCancel::cancel() { g_cancellable_cancel(impl_->cancellable.get()); }

bool PortalCancel::cancelled() const { return g_cancellable_is_cancelled(impl_->cancellable.get()); }

// Shared by the session and its listener thread, so whichever lets go last frees it.
struct ShortcutSession::Impl {
  shell::GObjectPtr<GDBusConnection> bus;
  GCancellable* stop = nullptr;  // the opener's, which outlives the session; none: waits end only by answer
  std::string portal_owner;      // the portal's unique name: activations from anyone else are ignored
  std::string handle;            // set once by `create`, before listening starts
  Activation on_activated;
  shell::GMainContextPtr context;  // where the Activated subscription delivers
  guint subscription = 0;
  std::thread listener;
  // Atomic because the listener and the signal handler read it without holding close_mutex.
  std::atomic<bool> stopping{false};
  // Guards the handle as it is set, the created and closed flags, and the start of the listener
  // against a close from another thread.
  std::mutex close_mutex;
  bool created = false;
  bool closed = false;

  // Runs on the thread that iterates the context, normally the listener, so the activation
  // callback runs there too. The handle is read here without the lock, which is why create must
  // have finished before listen starts.
  static void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Before create has set a handle, and once closing has begun, activations are dropped.
    if (self->stopping.load() || !sender || self->portal_owner != sender || self->handle.empty()) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    // The texts are borrowed from the signal's parameters, so the callback must copy the id if it
    // needs it after returning. The time stamp and the options are not used.
    g_variant_get_child(parameters, 0, "&o", &session);
    g_variant_get_child(parameters, 1, "&s", &id);
    if (self->handle != session) return;
    if (self->on_activated) self->on_activated(id);
  }
};

ShortcutSession::ShortcutSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShortcutSession::~ShortcutSession() {
  // Close normally joins the listener already; what follows matters when close was called from
  // within an activation and left the thread running.
  close();
  if (!impl_->listener.joinable()) return;
  if (impl_->listener.get_id() != std::this_thread::get_id()) {
    impl_->listener.join();
  } else {
    // The last owner let go from an activation: a thread cannot wait for itself. It holds the parts it
    // uses and ends once the activation returns, as `stopping` tells it.
    impl_->listener.detach();
  }
}

// Looks up the portal's unique name first and subscribes to that name, so only this instance of
// the portal is heard. A portal that restarts gets another unique name, and a new session has to
// be opened for it. No session exists at the portal until create is called.
Result<std::unique_ptr<ShortcutSession>> ShortcutSession::open(Activation on_activated, const PortalCancel* stop) {
  GDBusConnection* bus = portal_connection();
  if (!bus) return fail("Cannot connect to the session bus");
  GCancellable* cancellable = stop ? stop->impl().cancellable.get() : nullptr;
  shell::GErrorSlot error;
  shell::GVariantPtr owner(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error.out()));
  // Tested before the missing reply, because a cancelled call has no reply either and would be
  // reported as an absent portal.
  if (g_cancellable_is_cancelled(cancellable)) return fail(kCancelled);
  if (!owner) return fail(call_error_text(error, "the desktop portal is not on the session bus"));
  auto impl = std::make_shared<Impl>();
  impl->stop = cancellable;
  // The session holds its own reference, so it keeps its connection even when portal_connection
  // replaces the kept one.
  impl->bus.reset(static_cast<GDBusConnection*>(g_object_ref(bus)));
  const char* unique = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique);
  impl->portal_owner = unique;
  impl->on_activated = std::move(on_activated);
  impl->context.reset(g_main_context_new());
  // The context is the default only while subscribing, which ties the Activated signal to it.
  // Signals that arrive before listen wait in it until the listener runs.
  g_main_context_push_thread_default(impl->context.get());
  impl->subscription =
      g_dbus_connection_signal_subscribe(bus, impl->portal_owner.c_str(), kShortcutsInterface, "Activated", kPortalPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, impl.get(), nullptr);
  g_main_context_pop_thread_default(impl->context.get());
  if (impl->subscription == 0) return fail("Cannot subscribe to the portal's Activated signal");
  return std::unique_ptr<ShortcutSession>(new ShortcutSession(std::move(impl)));
}

// Must succeed before bind, which sends the handle that is set here.
Status ShortcutSession::create() {
  GDBusConnection* bus = impl_->bus.get();
  const std::string token = fresh_token();
  // Two tokens, as the portal makes two objects: one for this request and one for the session that
  // outlasts it.
  const std::string session_token = fresh_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  auto answer =
      portal_request(bus, kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), token, impl_->stop);
  if (!answer.ok()) return answer.error();
  if (answer->code != 0) {
    return fail("The desktop portal did not create a session (response " + std::to_string(answer->code) + ")");
  }
  // The portal names the session; the path its token gives stands in when the answer is not a usable path.
  std::string handle = lookup_text(answer->results.get(), "session_handle");
  if (!g_variant_is_object_path(handle.c_str())) {
    handle = "/org/freedesktop/portal/desktop/session/" + path_form(g_dbus_connection_get_unique_name(bus)) + "/" +
             session_token;
  }
  // The handle and the flag change together, so a close from another thread does not find the
  // session marked as created without its handle.
  std::lock_guard<std::mutex> lock(impl_->close_mutex);
  impl_->handle = handle;
  impl_->created = true;
  return ok_status();
}

// Asks for all shortcuts in one request and returns those the portal bound, which may be fewer or
// use other keys than asked. In the returned entries the trigger is the portal's description for
// people, not the notation that was sent.
Result<std::vector<PortalShortcut>> ShortcutSession::bind(const std::vector<PortalShortcut>& shortcuts) {
  const std::string token = fresh_token();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts) {
    GVariantBuilder fields;
    g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&fields, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&fields, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
    // Adding the entry consumes the inner builder, so each shortcut starts with a fresh one.
    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &fields);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The handle must be a valid object path here, which an empty one from before create is not. The
  // empty text is the parent window: the portal's dialog is tied to none.
  auto answer = portal_request(impl_->bus.get(), kShortcutsInterface, "BindShortcuts",
                               g_variant_new("(oa(sa{sv})sa{sv})", impl_->handle.c_str(), &list, "", &options), token,
                               impl_->stop);
  if (!answer.ok()) return answer.error();
  if (answer->code != 0) {
    return fail("The desktop portal did not bind the shortcuts (response " + std::to_string(answer->code) + ")");
  }
  std::vector<PortalShortcut> bound;
  // An answer without the list still counts as success and gives an empty result.
  shell::GVariantPtr entries(
      answer->results ? g_variant_lookup_value(answer->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                      : nullptr);
  for (gsize i = 0; entries && i < g_variant_n_children(entries.get()); ++i) {
    const char* id = nullptr;
    GVariant* fields = nullptr;
    g_variant_get_child(entries.get(), i, "(&s@a{sv})", &id, &fields);
    // The dictionary comes as a new reference and is released at the end of each pass.
    shell::GVariantPtr owned_fields(fields);
    bound.push_back({id, lookup_text(fields, "description"), lookup_text(fields, "trigger_description")});
  }
  return bound;
}

void ShortcutSession::listen() {
  std::lock_guard<std::mutex> lock(impl_->close_mutex);
  // Does nothing after close or when a listener already exists; assigning over a joinable
  // std::thread would terminate the process.
  if (impl_->closed || impl_->listener.joinable()) return;
  // The thread shares the parts it iterates, so they last until it ends even when the session does not.
  impl_->listener = std::thread([impl = impl_] {
    while (!impl->stopping.load()) g_main_context_iteration(impl->context.get(), TRUE);
  });
}

// Ends the session at the portal, then the listener, then the subscription. The first call does
// the work and later ones return at once, so both the owner and the destructor may call it.
void ShortcutSession::close() {
  std::lock_guard<std::mutex> lock(impl_->close_mutex);
  if (impl_->closed) return;
  impl_->closed = true;
  // Without a successful create there is no session object at the portal to close.
  if (impl_->created) {
    call_and_forget(impl_->bus.get(), impl_->handle, "org.freedesktop.portal.Session", "Close");
  }
  // Set before the wake-up: the listener tests the flag after each iteration and would otherwise
  // go back to sleep.
  impl_->stopping = true;
  g_main_context_wakeup(impl_->context.get());
  // Closed from an activation, the listener ends once it returns and the destructor joins it.
  if (impl_->listener.joinable() && impl_->listener.get_id() != std::this_thread::get_id()) impl_->listener.join();
  g_dbus_connection_signal_unsubscribe(impl_->bus.get(), impl_->subscription);
  // Signals already queued hold a plain pointer to these parts, so they are run off here, where
  // stopping makes the handler ignore them. Acquiring fails while another thread iterates the
  // context, but succeeds on the listener itself, which already owns it.
  if (g_main_context_acquire(impl_->context.get())) {
    while (g_main_context_pending(impl_->context.get())) g_main_context_iteration(impl_->context.get(), FALSE);
    g_main_context_release(impl_->context.get());
  }
}

// Empty until create has succeeded.
std::string ShortcutSession::handle() const {
  std::lock_guard<std::mutex> lock(impl_->close_mutex);
  return impl_->handle;
}

// ---- The portal's notation -------------------------------------------------------------------------------

namespace {

struct Entry {
  const char* from;
  const char* to;
};

// The left side is in lower case because the accelerator is lowered before the lookup. The
// combined names for Command or Control mean Control here, while a plain Command means the logo
// key.
constexpr Entry kPortalModifiers[] = {
    {"alt", "ALT"},        {"option", "ALT"},        {"ctrl", "CTRL"},          {"control", "CTRL"},
    {"cmdorctrl", "CTRL"}, {"cmdorcontrol", "CTRL"}, {"commandorctrl", "CTRL"}, {"commandorcontrol", "CTRL"},
    {"shift", "SHIFT"},    {"super", "LOGO"},        {"meta", "LOGO"},          {"cmd", "LOGO"},
    {"command", "LOGO"},
};

// The right side holds XKB key names, whose case matters: "space" is lower case but "Page_Up" is
// not.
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

// True for "f1" and "f12" without checking that such a key exists. A lone "f" is the letter and
// gives false.
bool is_function_key(std::string_view lower) {
  if (lower.size() < 2 || lower[0] != 'f') return false;
  for (char c : lower.substr(1)) {
    if (!g_ascii_isdigit(c)) return false;
  }
  return true;
}

}  // namespace

// Splits at plus signs and ignores case and surrounding spaces: "CmdOrCtrl + Shift+PageUp" becomes
// "CTRL+SHIFT+Page_Up", and "Super+F5" becomes "LOGO+F5". Exactly one key is required, so
// "Ctrl+Shift" and "Ctrl+A+B" give nothing.
std::optional<std::string> portal_trigger(std::string_view accelerator) {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string piece = native::linux::trim_white_space(std::string(accelerator.substr(start, end - start)));
    // After the last piece this is one past the size, which ends the loop.
    start = end + 1;
    // Empty pieces are skipped, so the plus key cannot be written as a plus sign: "Ctrl++" leaves
    // no key and gives nothing.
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
      // Any other key passes through in lower case, without a check that the portal knows it:
      // "Ctrl+A" gives "CTRL+a".
      key = lower;
    }
  }
  if (!key) return std::nullopt;
  std::string trigger;
  // The modifiers keep the order in which they were written, and the key goes last wherever it
  // stood.
  for (const auto& modifier : modifiers) trigger += modifier + "+";
  return trigger + *key;
}

}  // namespace vondo::linux_portal
