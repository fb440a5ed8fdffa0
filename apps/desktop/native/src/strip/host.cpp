// The strip's real host: GDK's monitors and pointer, the strip window of the application, the X server's
// focused application, and the diagnostic log. Queries run on the calling (main) thread; window
// messages are posted to the main loop and look the window up again there.
#include <gtk/gtk.h>

#include <cmath>

#include "diagnostics.hpp"
#include "shell/main_loop.hpp"
#include "shell/window_tools.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::strip {
namespace {

// Connects the strip's rules to the real desktop and feeds the window's focus changes back into
// them. A host holds only references and is made anew for each operation or focus event, so
// whatever must last between calls lives in `StripState` or `Presentation`. Queries are answered
// at once, while window changes are queued, so a query made right after a change may still see the
// window as it was.
constexpr const char* kLabel = "strip";

// Accepts null so that a failed lookup can be passed straight in and comes out as no monitor.
std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK 3 reports logical pixels and a whole-number scale: 1920 × 1080 at scale 2 becomes 3840 ×
  // 2160. The origin is multiplied by the monitor's own scale too, and `apply_frame` undoes this
  // by dividing by the frame's scale.
  auto physical = [scale](const GdkRectangle& r) {
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  out.bounds = physical(geometry);
  out.work_area = physical(work);
  out.scale = scale;
  out.primary = gdk_monitor_is_primary(monitor);
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  return out;
}

class AppStripHost : public StripHost {
 public:
  AppStripHost(shell::Application& app, windows::Presentation& presentation, const StripState& strip)
      : app_(app), presentation_(presentation), strip_(strip) {}

  bool has_window() override { return app_.window(kLabel) != nullptr; }

  std::optional<Monitor> pointer_monitor() override { return monitor_of(shell::pointer_monitor()); }

  std::optional<Monitor> window_monitor() override {
    shell::Window* window = app_.window(kLabel);
    return monitor_of(window ? shell::window_monitor(window->gtk_window()) : nullptr);
  }

  std::optional<Monitor> primary_monitor() override { return monitor_of(shell::primary_monitor()); }

  // Calling an empty `std::function` throws, so this query and the next one are tested first and
  // fall back to false and none.
  bool windows_on_wayland() override { return strip_.wayland_query && strip_.wayland_query(); }
  std::optional<std::string> focused_app() override {
    return strip_.focused_app_query ? strip_.focused_app_query() : std::nullopt;
  }
  Instant now() override { return std::chrono::steady_clock::now(); }

  bool window_focused() override {
    shell::Window* window = app_.window(kLabel);
    return window && window->is_focused();
  }
  bool window_visible() override {
    shell::Window* window = app_.window(kLabel);
    return window && window->is_visible();
  }

  void apply_frame(const StripFrame& frame) override {
    // GTK 3 sizes and places in logical pixels.
    const double scale = std::max(frame.scale, 1.0);
    // GTK accepts only positive sizes, hence the floor of 1. At scale 2 a frame 3840 wide and 752
    // high becomes 1920 × 376.
    const int width = std::max(1, static_cast<int>(std::lround(frame.width / scale)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height / scale)));
    const int x = static_cast<int>(std::lround(frame.x / scale));
    const int y = static_cast<int>(std::lround(frame.y / scale));
    // GTK 3 ignores a resize on a window that is not resizable, so the window is unlocked first
    // and locked again last. The four jobs depend on running in the order they are posted.
    on_window([](GtkWindow* w) { gtk_window_set_resizable(w, TRUE); });
    on_window([width, height](GtkWindow* w) {
      // The size request is what holds the size once the window is locked again, since GTK then
      // sizes it by its request.
      gtk_widget_set_size_request(GTK_WIDGET(w), width, height);
      gtk_window_resize(w, width, height);
    });
    on_window([x, y](GtkWindow* w) { gtk_window_move(w, x, y); });
    on_window([](GtkWindow* w) { gtk_window_set_resizable(w, FALSE); });
  }

  // Works in logical pixels throughout, so no scale is applied. The window's size is read when the
  // job runs, not when it is posted.
  void place_bottom_centre() override {
    on_window([](GtkWindow* w) {
      GdkMonitor* monitor = shell::window_monitor(w);
      if (!monitor) monitor = shell::primary_monitor();
      if (!monitor) return;
      GdkRectangle work;
      gdk_monitor_get_workarea(monitor, &work);
      int width = 0;
      int height = 0;
      gtk_window_get_size(w, &width, &height);
      // With a work area of 1920 × 1053 at (0, 27) and a window of 1000 × 376, this moves it to x
      // = 460, y = 704.
      gtk_window_move(w, work.x + (work.width - width) / 2, work.y + work.height - height);
    });
  }

  void show() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.show(); });
  }
  // True means only that the hide was posted; the outcome is not known yet when this returns.
  bool hide() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.hide(); });
    return true;
  }
  void focus() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.focus(); });
  }
  void present_at_server_time() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.present_at_server_time(); });
  }
  void set_ignore_cursor(bool ignore) override {
    on_window([ignore](GtkWindow* w) { shell::set_click_through(w, ignore); });
  }
  void set_presented(bool presented) override { windows::set_window_presented(app_, presentation_, kLabel, presented); }
  void emit_to_strip(const std::string& event, const nlohmann::json& payload) override {
    app_.emit_to(kLabel, event, payload);
  }
  void emit_all(const std::string& event, const nlohmann::json& payload) override { app_.emit(event, payload); }
  void log(const std::string& line) override { diagnostics::debug_line("strip", line); }

 private:
  // The job is copied into the posted message because it runs after the calling method has
  // returned. Jobs must therefore capture by value, never by reference to locals.
  template <typename F>
  void on_window(F job) {
    shell::post_to_window(app_, kLabel, [job](shell::Window& w) { job(w.gtk_window()); });
  }

  shell::Application& app_;
  windows::Presentation& presentation_;
  const StripState& strip_;
};

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);

// The data behind both focus signals. It keeps what is needed to build a host rather than a host
// itself, and its references must stay valid for as long as the handlers are connected.
struct FocusWatch {
  shell::Application& app;
  windows::Presentation& presentation;
  StripState& state;
  void handle(bool focused) {
    auto host = app_strip_host(app, presentation, state);
    on_strip_focus(Strip{*host, state, presentation.strip_visible}, focused);
  }
};

// A window being torn down at quit loses its focus too; the rules are not asked then.
gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  if (!gtk_widget_in_destruction(widget)) static_cast<FocusWatch*>(data)->handle(true);
  // FALSE lets GTK go on with its own focus handling; TRUE would stop the event here.
  return FALSE;
}
gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
  if (!gtk_widget_in_destruction(widget)) static_cast<FocusWatch*>(data)->handle(false);
  return FALSE;
}

}  // namespace

std::unique_ptr<StripHost> app_strip_host(shell::Application& app, windows::Presentation& presentation,
                                          const StripState& strip) {
  return std::make_unique<AppStripHost>(app, presentation, strip);
}

void toggle_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  ensure_strip_window(app, presentation, strip);
  auto host = app_strip_host(app, presentation, strip);
  toggle_strip(Strip{*host, strip, presentation.strip_visible});
}

void show_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  ensure_strip_window(app, presentation, strip);
  auto host = app_strip_host(app, presentation, strip);
  show_strip(Strip{*host, strip, presentation.strip_visible});
}

// Unlike toggle and show, this does not make the window first: there is no reason to create one
// just to hide it.
void hide_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  auto host = app_strip_host(app, presentation, strip);
  hide_strip(Strip{*host, strip, presentation.strip_visible});
}

void ensure_strip_window(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  // Makes repeated calls harmless: a second pass would connect the handlers again and report each
  // focus change twice.
  if (app.window(kLabel)) return;
  auto made = app.create_window(kLabel);
  // The failure is not remembered, so the next summon tries again.
  if (!made.ok()) {
    diagnostics::debug_line("strip", "ERROR: the strip window could not be made: " + made.message());
    return;
  }
  diagnostics::debug_line("strip", "window made on first summon");
  // Lives as long as the window, which lives for the process.
  auto* watch = new FocusWatch{app, presentation, strip};
  GtkWindow* gtk = (*made)->gtk_window();
  g_signal_connect_data(gtk, "focus-in-event", G_CALLBACK(on_focus_in), watch, nullptr, static_cast<GConnectFlags>(0));
  // Both handlers share one watch, but only this connection carries the deleter, so it is freed
  // exactly once. Disconnecting this handler while focus-in stays connected would leave that one
  // with a dangling pointer.
  g_signal_connect_data(
      gtk, "focus-out-event", G_CALLBACK(on_focus_out), watch,
      [](gpointer data, GClosure*) { delete static_cast<FocusWatch*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace vondo::strip
