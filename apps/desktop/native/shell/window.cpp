/*
 * Wraps a GTK window and its web view, and remembers the primary press on the page so that a later
 * move or drag can start from it. The two signal handlers write that press into the window's own
 * state; begin_move and take_held_press use it up, and a release clears it. The remembered event
 * is an owned copy, freed by forget unless take_held_press hands it to its caller.
 */
#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include <cstring>

namespace vondo::shell {

void Window::Press::forget() {
  held = false;
  if (event) gdk_event_free(event);
  event = nullptr;
}

gboolean Window::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<Press*>(data);
  // A double click also sends a GDK_2BUTTON_PRESS event after the plain presses; the type check
  // leaves it out, so it does not replace the remembered press.
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    // Frees the copy from an earlier press whose release never arrived; the assignment below would
    // otherwise leak it.
    press->forget();
    *press = {static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time, true,
              gdk_event_copy(reinterpret_cast<GdkEvent*>(event))};
  }
  return FALSE;  // the page still gets the press
}

gboolean Window::on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<Press*>(data)->forget();
  return FALSE;
}

Window::Window(const WindowDefinition& definition, GtkWindow* window, WebKitWebView* view)
    : definition_(definition), window_(window), view_(view) {
  if (!view_) return;
  // The page asks to move the window from its own pointerdown handler, so the press that started it is
  // remembered here.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), &press_);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), &press_);
}

Window::~Window() {
  // Both handlers were given the address of press_, so matching on it removes the pair. This has
  // to precede destroying the widget, since the view may outlive this object and would then call
  // into freed memory.
  if (view_) g_signal_handlers_disconnect_by_data(view_, &press_);
  press_.forget();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::show() { gtk_widget_show_all(GTK_WIDGET(window_)); }

void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void Window::focus() {
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::unminimize() { gtk_window_deiconify(window_); }

void Window::minimize() { gtk_window_iconify(window_); }

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool Window::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window is realised there is no GdkWindow to ask, so it counts as not minimised.
  if (!gdk) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool Window::is_focused() const { return gtk_window_is_active(window_); }

void Window::set_decorations(bool decorated) { gtk_window_set_decorated(window_, decorated); }

void Window::present_at_server_time() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;  // not realised
  GdkDisplay* display = gdk_window_get_display(gdk);
  const char* type_name = G_OBJECT_TYPE_NAME(display);
  // The server time call below works only on X11 GDK objects, so other display types leave here.
  if (!type_name || std::strlen(type_name) <= 5 || std::strncmp(type_name, "GdkX11", 6) != 0) return;
  gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk));
}

void Window::begin_move() {
  if (!gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  if (press_.held) {
    // Uses the press's own place and time: pressed at (500, 300) with the pointer now at (510,
    // 305), the move still starts from (500, 300).
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, press_.root_x, press_.root_y, press_.time);
    // The window manager takes over the pointer for the move, so the page may never see the
    // release.
    press_.forget();
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

GdkEvent* Window::take_held_press() {
  if (!press_.held || !press_.event || !view_) return nullptr;
  // A release the page never saw (it went to a grab elsewhere) leaves a stale press behind: the pointer
  // itself must still have the button down.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkDevice* pointer = gdk_event_get_device(press_.event);
  GdkModifierType buttons{};
  if (gdk && pointer) (void)gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &buttons);
  // If the view has no GdkWindow or the event no device, the mask stays zero and the press is
  // treated as released.
  if ((buttons & GDK_BUTTON1_MASK) == 0) {
    press_.forget();
    return nullptr;
  }
  GdkEvent* press = press_.event;
  // Detached first, so that forget clears the rest without freeing the event now owned by the
  // caller.
  press_.event = nullptr;
  press_.forget();
  return press;
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace vondo::shell
