/*
 * Runs one GTK drag of a file from an invisible widget. start_file_drag checks the path, fills a
 * session with the URI and the callback, and connects the widget's signals to it. GTK then asks
 * for the data when a target wants it, reports a failure if there is one, and finally signals the
 * end, where the callback runs and the session is scheduled for deletion.
 */
#include "shell/drag_source.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>

#include "shell/glib_ptr.hpp"

namespace vondo::shell {
namespace {

constexpr int kIconSide = 128;
constexpr const char* kNoHeldPress = "A file is dragged out only while a mouse button is held down in the window";

/** Lives from the start of a drag until just after its end; owns the hidden source widget. */
struct DragSession {
  GtkWidget* source = nullptr;
  std::string uri;
  bool failed = false;
  std::function<void(DragEnd)> done;

  ~DragSession() {
    if (source) gtk_widget_destroy(source);
  }
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* session = static_cast<DragSession*>(user);
  // GTK expects a null-terminated array and copies the strings into the selection.
  gchar* uris[] = {session->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer user) {
  static_cast<DragSession*>(user)->failed = true;
  return FALSE;  // GTK shows its own "snap back" animation
}

void on_end(GtkWidget*, GdkDragContext*, gpointer user) {
  auto* session = static_cast<DragSession*>(user);
  if (session->done) {
    auto done = std::move(session->done);
    session->done = nullptr;
    // drag-failed is emitted before drag-end, so the flag is already settled here.
    done(session->failed ? DragEnd::Cancelled : DragEnd::Dropped);
  }
  // The source widget cannot go inside its own signal: the session ends on the next turn of the loop.
  g_idle_add(
      [](gpointer data) -> gboolean {
        delete static_cast<DragSession*>(data);
        return G_SOURCE_REMOVE;
      },
      session);
}

GdkPixbuf* load_icon(const std::string& icon) {
  if (icon.empty() || icon[0] != '/') return nullptr;
  // The picture is fitted into the square with its proportions kept, so 1920x1080 becomes 128x72.
  // An unreadable file gives null, and the caller then uses the themed icon.
  return gdk_pixbuf_new_from_file_at_scale(icon.c_str(), kIconSide, kIconSide, TRUE, nullptr);
}

}  // namespace

const char* drag_end_text(DragEnd end) { return end == DragEnd::Dropped ? "dropped" : "cancelled"; }

Status start_file_drag(const std::string& path, const std::string& icon, GdkEvent* press,
                       std::function<void(DragEnd)> done) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder or a
  // dangling link is not.
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("Only an existing file can be dragged out");
  }
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail("Only an existing file can be dragged out");
  if (!press) return fail(kNoHeldPress);

  // The unique_ptr owns the session until the drag has begun; if it does not begin, the early
  // return destroys the widget and drops the callback uncalled.
  auto session = std::make_unique<DragSession>();
  session->uri = uri.get();
  session->done = std::move(done);
  session->source = gtk_invisible_new();
  gtk_widget_show(session->source);
  g_signal_connect(session->source, "drag-data-get", G_CALLBACK(on_data_get), session.get());
  g_signal_connect(session->source, "drag-failed", G_CALLBACK(on_failed), session.get());
  g_signal_connect(session->source, "drag-end", G_CALLBACK(on_end), session.get());

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // Negative coordinates let GTK take the starting point from the press event.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(session->source, targets, GDK_ACTION_COPY, 1, press, -1, -1);
  gtk_target_list_unref(targets);
  if (!context) return fail("The drag could not start");
  if (GdkPixbuf* picture = load_icon(icon)) {
    gtk_drag_set_icon_pixbuf(context, picture, 0, 0);
    g_object_unref(picture);
  } else {
    gtk_drag_set_icon_name(context, "text-x-generic", 0, 0);
  }
  (void)session.release();  // owned by its signals from here; freed after drag-end
  return ok_status();
}

}  // namespace vondo::shell
