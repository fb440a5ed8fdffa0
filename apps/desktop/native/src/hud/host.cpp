// The HUD's real host: the helper process, the `toast` window, GDK's monitors and pointer, and sleeps
// and threads on the HUD state's runner, joined at quit. Window questions asked from a life-cycle thread
// are answered on the main loop (waited for at most 500 ms; no answer counts as a failure).
#include <gtk/gtk.h>

#include "diagnostics.hpp"
#include "hud.hpp"
#include "linux_hud.hpp"
#include "shell/main_loop.hpp"
#include "shell/window_tools.hpp"
#include "windows.hpp"

namespace vondo::hud {
namespace {

constexpr const char* kLabel = "toast";
constexpr auto kMainWait = std::chrono::milliseconds(500);

// A question may itself answer nullopt, and a wait that runs out gives nullopt too, so callers
// cannot tell "no such thing" from "no answer in time".
template <typename T, typename F>
std::optional<T> ask_main(F question) {
  return shell::ask_main<T>(std::move(question), kMainWait);
}

// The pointer's monitor when asked for, else the toast's, else the primary one.
GdkMonitor* monitor_for(GtkWindow* window, bool pointer_monitor) {
  // A null result from one lookup falls through to the next, so asking for the pointer's monitor
  // is a preference and not a guarantee.
  if (GdkMonitor* monitor = pointer_monitor ? shell::pointer_monitor() : nullptr) return monitor;
  if (GdkMonitor* monitor = shell::window_monitor(window)) return monitor;
  return shell::primary_monitor();
}

// Holds references only, so the application, the presentation and the runner must outlive each
// host. Questions about the window go through `ask_main` and wait for a reply; changes to it are
// posted and report nothing back. `ensure_toast` is the exception: it uses the application
// directly on the calling thread.
class AppHudHost : public HudHost {
 public:
  AppHudHost(shell::Application& app, windows::Presentation& presentation, shell::TaskRunner& life_cycles)
      : app_(app), presentation_(presentation), life_cycles_(life_cycles) {}

  bool show_helper(const nlohmann::ordered_json& payload) override { return linux_hud::show_global(payload.dump()); }

  bool toast_exists() override {
    // Binding the application and not `this` means the question does not depend on the host still
    // existing when it runs. No answer reads as "no window".
    return ask_main<bool>([&app = app_] { return app.window(kLabel) != nullptr; }).value_or(false);
  }

  bool ensure_toast() override {
    if (app_.window(kLabel)) return true;
    if (app_.create_window(kLabel).ok()) return true;
    // A failed creation still counts as success when the window is there after all, so the result
    // tells whether a toast exists, not who made it.
    return app_.window(kLabel) != nullptr;
  }

  bool toast_visible() override {
    return ask_main<bool>([&app = app_] {
             shell::Window* w = app.window(kLabel);
             return w && w->is_visible();
           })
        .value_or(false);
  }

  void set_ignore_cursor(bool ignore) override {
    on_window([ignore](GtkWindow* w) { shell::set_click_through(w, ignore); });
  }

  std::optional<Point> anchor(bool pointer_monitor) override {
    return ask_main<Point>([&app = app_, pointer_monitor]() -> std::optional<Point> {
      shell::Window* w = app.window(kLabel);
      GdkMonitor* monitor = monitor_for(w ? w->gtk_window() : nullptr, pointer_monitor);
      if (!monitor) return std::nullopt;
      GdkRectangle work;
      gdk_monitor_get_workarea(monitor, &work);
      // The anchor is the middle of the work area's top edge: an area at (1920, 27) that is 2560
      // wide gives (3200, 27). Dividing by 2.0 keeps the half pixel of an odd width.
      return Point{work.x + work.width / 2.0, static_cast<double>(work.y)};
    });
  }

  void set_frame(Point position, Size size) override {
    // The casts drop the fraction, so a width of 359.9 becomes 359. They run before posting, and
    // the job carries plain integers.
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    const int x = static_cast<int>(position.x);
    const int y = static_cast<int>(position.y);
    on_window([width, height, x, y](GtkWindow* w) {
      // GTK does not shrink a window below its size request, so the request is lowered to 1 by 1
      // first; otherwise a larger earlier request would stop the resize from making the toast
      // smaller.
      gtk_widget_set_size_request(GTK_WIDGET(w), 1, 1);
      // gtk_window_resize needs positive sizes; a width of 0.4 has become 0 by now and is raised
      // to 1.
      gtk_window_resize(w, std::max(width, 1), std::max(height, 1));
      gtk_window_move(w, x, y);
    });
  }

  std::optional<Size> outer_size() override {
    return ask_main<Size>([&app = app_]() -> std::optional<Size> {
      shell::Window* w = app.window(kLabel);
      if (!w) return std::nullopt;
      int width = 0;
      int height = 0;
      gtk_window_get_size(w->gtk_window(), &width, &height);
      return Size{static_cast<double>(width), static_cast<double>(height)};
    });
  }

  std::optional<HoverGeometry> hover_geometry() override {
    return ask_main<HoverGeometry>([&app = app_]() -> std::optional<HoverGeometry> {
      shell::Window* w = app.window(kLabel);
      // A widget has no GdkWindow until it is realized, so a toast that exists but was never
      // realized also ends in nullopt below.
      GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->gtk_window())) : nullptr;
      GdkDisplay* display = gdk_display_get_default();
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!gdk || !pointer) return std::nullopt;
      const double scale = gdk_window_get_scale_factor(gdk);
      int px = 0;
      int py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      // GDK reports logical pixels. Pointer and frame are multiplied by the same factor so that
      // they can be compared: at scale 2 a pointer at (100, 40) becomes (200, 80) and a frame 360
      // wide becomes 720. The factor goes along for converting other lengths.
      return HoverGeometry{{px * scale, py * scale},
                           {frame.x * scale, frame.y * scale},
                           {frame.width * scale, frame.height * scale},
                           scale};
    });
  }

  void show_toast() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.show(); });
  }
  void hide_toast() override {
    shell::post_to_window(app_, kLabel, [](shell::Window& w) { w.hide(); });
  }
  void set_presented(bool presented) override { windows::set_window_presented(app_, presentation_, kLabel, presented); }
  void emit_to_toast(const std::string& event, const nlohmann::ordered_json& payload) override {
    app_.emit_to_ordered(kLabel, event, payload);
  }
  void emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
    app_.emit_ordered(event, payload);
  }
  void open_main_window() override { windows::open_main_window(app_, presentation_); }
  // The outcome of `sleep_for` is dropped, so the caller learns nothing here about how the wait
  // ended.
  void sleep(std::chrono::milliseconds duration) override { (void)life_cycles_.sleep_for(duration); }
  void start_thread(std::function<void()> body) override {
    // A refused body is only logged; the caller gets no sign that its thread did not start.
    if (auto posted = life_cycles_.post(std::move(body)); !posted.ok()) {
      diagnostics::debug_line("hud", posted.message());
    }
  }

 private:
  template <typename F>
  void on_window(F job) {
    // `job` is copied into the posted task, so it must not hold references to the caller's locals.
    shell::post_to_window(app_, kLabel, [job](shell::Window& w) { job(w.gtk_window()); });
  }

  shell::Application& app_;
  windows::Presentation& presentation_;
  shell::TaskRunner& life_cycles_;
};

}  // namespace

std::shared_ptr<HudHost> app_hud_host(shell::Application& app, windows::Presentation& presentation,
                                      shell::TaskRunner& life_cycles) {
  // Every call makes a new host. Hosts keep no state of their own, so several can work over the
  // same application at once.
  return std::make_shared<AppHudHost>(app, presentation, life_cycles);
}

}  // namespace vondo::hud
