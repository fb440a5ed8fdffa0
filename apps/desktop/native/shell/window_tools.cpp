/*
 * Helpers that let clicks pass through a window and find the monitor under the pointer, under a
 * window, or the primary one. They keep no state; the monitors returned belong to GDK, so callers
 * must not unref them.
 */
#include "shell/window_tools.hpp"

namespace vondo::shell {

void set_click_through(GtkWindow* window, bool ignore) {
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // An unrealised window has no input shape yet and the request is not remembered, so call this
  // after realising it.
  if (!gdk) return;
  if (!ignore) {
    // A null region removes the shape, so the whole window takes input again.
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
  cairo_region_destroy(empty);
}

GdkMonitor* pointer_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return gdk_display_get_monitor_at_point(display, x, y);
}

GdkMonitor* window_monitor(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!display || !gdk) return nullptr;
  return gdk_display_get_monitor_at_window(display, gdk);
}

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  return primary;
}

}  // namespace vondo::shell
