#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include <cstring>

namespace vondo::shell {

Window::Window(const WindowDefinition& definition, GtkWindow* window, WebKitWebView* view)
    : definition_(definition), window_(window), view_(view) {}

Window::~Window() {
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
  if (!type_name || std::strlen(type_name) <= 5 || std::strncmp(type_name, "GdkX11", 6) != 0) return;
  gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk));
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace vondo::shell
