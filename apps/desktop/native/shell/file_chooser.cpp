/*
 * Asks the user for files or folders through the desktop portal and falls back to a GTK dialog
 * when the session bus or the portal call fails. A request is posted to the main loop, which
 * subscribes to the expected answer signal, sends the call and returns without waiting. The call's
 * reply and the answer signal may arrive in either order, so both handlers share one request
 * object and test its callback to see whether it is still open. Whoever answers moves the callback
 * out first. Cancelling, a failed request and an empty choice look the same to the caller: an
 * empty list.
 */
#include "shell/file_chooser.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>

#include "shell/glib_ptr.hpp"
#include "shell/log.hpp"
#include "shell/main_loop.hpp"

namespace vondo::shell {
namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// The call returns at once with a request handle; the answer comes later as a signal.
constexpr int kPortalCallTimeoutMs = 10'000;

// Gives each request of this process its own token, and so its own handle path; requests that
// overlap would otherwise receive each other's answers.
std::atomic<unsigned> next_token{0};

/**
 * One portal request, from the call until its Response (or the fallback to the dialog). The call's
 * reply and the signal subscription each hold a reference; whichever finishes first takes `done`.
 */
struct PortalRequest {
  ChooserRequest request;
  ChooserDone done;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::string handle;

  PortalRequest(ChooserRequest r, ChooserDone d, GDBusConnection* b)
      : request(std::move(r)), done(std::move(d)), bus(b) {}
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;
  // The request takes over the bus reference its creator obtained and releases it here, so the
  // creator must not release it too.
  ~PortalRequest() { g_object_unref(bus); }

  void unsubscribe() {
    // Zero means not subscribed, which makes a repeated call harmless. Unsubscribing also gives up
    // the reference that the subscription holds on this request.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
  }
};

using SharedRequest = std::shared_ptr<PortalRequest>;

void show_dialog(ChooserRequest request, ChooserDone done) {
  const bool folders = request.directory;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), nullptr, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, folders ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.current_folder) gtk_file_chooser_set_current_folder(chooser, request.current_folder->c_str());
  // The signal handler needs a callback that outlives this function. The heap copy belongs to the
  // handler, whose destroy function deletes it.
  auto* owned = new ChooserDone(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        std::vector<std::string> chosen;
        // Cancel, and closing the window, arrive as other response codes and leave the list empty.
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
          for (GSList* it = names; it; it = it->next) {
            chosen.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
          }
          g_slist_free(names);
        }
        auto* callback = static_cast<ChooserDone*>(data);
        // Moved out before the dialog is destroyed, because the heap copy goes away with the
        // dialog's handler. The callback therefore runs with the dialog already gone.
        ChooserDone finish = std::move(*callback);
        *callback = nullptr;
        gtk_widget_destroy(GTK_WIDGET(self));
        if (finish) finish(std::move(chosen));
      }),
      owned, [](gpointer data, GClosure*) { delete static_cast<ChooserDone*>(data); }, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

std::vector<std::string> paths_of_uris(GVariant* results) {
  std::vector<std::string> paths;
  GVariantPtr uris(g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY));
  if (!uris) return paths;
  gsize count = 0;
  const gchar** list = g_variant_get_strv(uris.get(), &count);
  for (gsize i = 0; i < count; ++i) {
    // Only local files: a URI of another kind cannot be read as a path.
    if (gchar* path = g_filename_from_uri(list[i], nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  // Only the array is allocated here; its strings belong to the variant, so they must not be freed
  // one by one.
  g_free(list);
  return paths;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  // A copy, not a reference: unsubscribing below lets go of the subscription's own share, and the
  // request has to live until this function ends.
  SharedRequest portal = *static_cast<SharedRequest*>(data);
  if (!portal->done) return;
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  // The "@" in the format hands out a new reference to the dictionary, which this holder releases.
  GVariantPtr held(results);
  auto done = std::move(portal->done);
  portal->done = nullptr;
  portal->unsubscribe();
  // Only response 0 carries a choice; any other code is reported as nothing chosen.
  done(response == 0 ? paths_of_uris(results) : std::vector<std::string>{});
}

void subscribe(const SharedRequest& portal, const std::string& handle) {
  // The old subscription goes first, so a request listens on at most one handle at a time.
  portal->unsubscribe();
  portal->handle = handle;
  portal->subscription = g_dbus_connection_signal_subscribe(
      portal->bus, nullptr, kRequestInterface, "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_response, new SharedRequest(portal), [](gpointer data) { delete static_cast<SharedRequest*>(data); });
}

void on_open_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the share allocated for the call, so it is freed on each way out of this function.
  std::unique_ptr<SharedRequest> held(static_cast<SharedRequest*>(data));
  const SharedRequest& portal = *held;
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!portal->done) return;  // answered already
  if (!reply) {
    // No portal on this bus (or it failed): the GTK dialog instead.
    log("dialog", "file chooser portal unavailable, using the GTK dialog: " + error.message("no reply"));
    // Nothing should listen for a portal answer once the dialog has taken over the callback.
    portal->unsubscribe();
    auto done = std::move(portal->done);
    portal->done = nullptr;
    show_dialog(portal->request, std::move(done));
    return;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // Older portals answer another handle than the one the token predicts: listen there instead.
  if (handle && portal->handle != handle) subscribe(portal, handle);
}

void start_on_main(ChooserRequest request, ChooserDone done) {
  GErrorSlot error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  // Without a session bus there is no portal to ask, so the dialog is shown directly.
  if (!bus) {
    show_dialog(std::move(request), std::move(done));
    return;
  }
  auto portal = std::make_shared<PortalRequest>(std::move(request), std::move(done), bus);
  const std::string token = "vondo" + std::to_string(next_token.fetch_add(1));
  // The portal builds the handle from the caller's bus name without its colon and with dots as
  // underscores. For ":1.42" and token "vondo0" the path ends in "/request/1_42/vondo0".
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  // Listen before asking, so that a quick answer is not missed.
  subscribe(portal, std::string(kPortalPath) + "/request/" + sender + "/" + token);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(portal->request.multiple));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(portal->request.directory));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (portal->request.current_folder) {
    // Sent as a byte string with its terminating zero, because a path need not be valid UTF-8 as a
    // D-Bus string must be.
    g_variant_builder_add(&options, "{sv}", "current_folder",
                          g_variant_new_bytestring(portal->request.current_folder->c_str()));
  }
  // The empty first argument names no parent window. The reply handler frees the share allocated
  // for this call, while the subscription keeps its own until the answer comes.
  g_dbus_connection_call(bus, portal->request.portal_name.c_str(), kPortalPath, kChooserInterface, "OpenFile",
                         g_variant_new("(ssa{sv})", "", portal->request.title.c_str(), &options), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, on_open_reply,
                         new SharedRequest(portal));
}

}  // namespace

void choose_files(ChooserRequest request, ChooserDone done) {
  // The lambda is mutable so that the request and the callback can be moved on instead of copied.
  post_to_main([request = std::move(request), done = std::move(done)]() mutable {
    start_on_main(std::move(request), std::move(done));
  });
}

// Must not be called on the main thread: the wait would block the very loop that shows the chooser
// and delivers its answer.
std::vector<std::string> choose_files_and_wait(ChooserRequest request) {
  // A promise cannot be copied; held through a shared pointer, it can sit in a callback that can.
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  auto chosen = answer->get_future();
  choose_files(std::move(request), [answer](std::vector<std::string> paths) { answer->set_value(std::move(paths)); });
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return {};  // the loop ended before the user answered
  }
}

}  // namespace vondo::shell
