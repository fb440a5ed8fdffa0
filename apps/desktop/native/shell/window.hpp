// One application window: a GtkWindow holding the page's WebKitWebView. Main thread only; other threads
// reach a window through `post_to_main` and look it up again there (it may be gone by then).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/manifest.hpp"

namespace vondo::shell {

class Window {
 public:
  Window(const WindowDefinition& definition, GtkWindow* window, WebKitWebView* view);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const { return definition_.label; }
  const WindowDefinition& definition() const { return definition_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  void show();
  void hide();
  void focus();
  void unminimize();
  void minimize();
  bool is_visible() const;
  bool is_minimized() const;
  bool is_focused() const;
  void set_decorations(bool decorated);
  /** Raises the window with the X server's current time (X11 displays only; elsewhere nothing). */
  void present_at_server_time();
  /** Starts a window move by the pointer, as if the title bar of a system frame had been grabbed: from the
   * last primary press in the page when one is held, else from where the pointer is now. */
  void begin_move();
  /**
   * The primary-button press the user is still holding on the page (a press event the page received and
   * no release yet, with the button down on the pointer now), as a copy the caller frees with
   * gdk_event_free; null when no button is held. Taking it forgets it: one press starts one drag.
   */
  GdkEvent* take_held_press();

  /** Runs a script in the page; the result is ignored. */
  void evaluate(const std::string& script);

 private:
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer data);

  WindowDefinition definition_;
  GtkWindow* window_;
  WebKitWebView* view_;
  // The last primary-button press on the page, in root coordinates; a move starts from it, and a drag
  // out of the window from `event`, the press itself.
  struct Press {
    int root_x = 0;
    int root_y = 0;
    guint32 time = GDK_CURRENT_TIME;
    bool held = false;
    GdkEvent* event = nullptr;

    void forget();
  } press_;
};

}  // namespace vondo::shell
