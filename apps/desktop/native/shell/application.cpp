/*
 * Runs the GTK application around one web host. run() registers with GApplication; in the primary
 * instance the startup signal builds the host and its windows and then calls the setup hook, while
 * a later launch arrives there as a remote command line. The host exists only between startup and
 * shutdown, so calls that reach it through the main loop test for it first. A mutex-guarded set of
 * window labels lets other threads learn whether a channel has a target without touching the host.
 */
#include "shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"

namespace vondo::shell {
namespace {

void print_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The connection is released at once; only whether it could be made matters, and a failure is not
// reported here.
bool session_bus_reachable() {
  GErrorSlot error;
  return GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out())) != nullptr;
}

}  // namespace

// The GLib state and its C callbacks. Each callback receives the Application as its data pointer,
// so the signals and sources must be removed before that object goes.
struct Application::Impl {
  GObjectPtr<GtkApplication> gtk;
  std::vector<SignalConnection> signals;  // disconnected before the application object goes
  std::vector<guint> quit_sources;        // SIGTERM and SIGINT, removed with the application
  bool started = false;
  /** The windows whose pages a channel can reach, for `send_channel` on any thread. */
  std::mutex live_mutex;
  // Guarded by `live_mutex`. Labels are added once a window exists and all are cleared before the
  // host is destroyed.
  std::set<std::string> live_windows;

  void set_live(const std::string& label, bool live) {
    std::lock_guard<std::mutex> lock(live_mutex);
    if (live)
      live_windows.insert(label);
    else
      live_windows.erase(label);
  }
  void clear_live() {
    std::lock_guard<std::mutex> lock(live_mutex);
    live_windows.clear();
  }

  static void on_startup(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    self->impl_->started = true;
    // Holds the application open with no window left, as GApplication would otherwise end its
    // loop; g_application_quit still ends it.
    g_application_hold(G_APPLICATION(self->impl_->gtk.get()));

    WebHost::Options options;
    if (auto dir = app_data_dir(); dir.ok()) options.data_dir = (*dir / "webkit").string();
    if (auto dir = app_cache_dir(); dir.ok()) options.cache_dir = (*dir / "webkit").string();
    options.on_close_request = [self](Window& window) {
      if (self->handlers_.close_requested) {
        self->handlers_.close_requested(*self, window);
      } else {
        // Without a handler a close request only hides the window, and the application keeps
        // running.
        window.hide();
      }
    };
    options.on_page_lost = [self](Window& window) {
      if (self->handlers_.page_lost) self->handlers_.page_lost(*self, window);
    };
    self->host_ = std::make_unique<WebHost>(self->context_, self->handlers_.dispatcher, std::move(options));
    // The launch arguments are noted before any window is created and before the setup hook runs,
    // so both find them in place.
    self->host_->deep_links().note_launch(self->launch_args_);
    self->host_->create_startup_windows();
    for (const auto& definition : self->context_.windows) {
      // A definition whose window does not exist yet is skipped; create_window registers it when
      // it is made.
      if (Window* window = self->host_->window(definition.label)) {
        gtk_application_add_window(self->impl_->gtk.get(), window->gtk_window());
        self->impl_->set_live(definition.label, true);
      }
    }

    if (self->handlers_.setup) {
      // Setup runs last, with the host and the startup windows ready for it. A failure makes run()
      // return 1.
      Status status = self->handlers_.setup(*self);
      if (!status.ok()) {
        print_line("Vondo could not start: the setup hook failed: " + status.message());
        self->exit_code_ = 1;
        g_application_quit(G_APPLICATION(self->impl_->gtk.get()));
      }
    }
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    // The labels go first, so send_channel answers false from here on instead of queueing for a
    // host about to vanish.
    self->impl_->clear_live();
    self->host_.reset();
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own launch: setup saw it
    int argc = 0;
    GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      // Arguments that are not valid text are carried over with the invalid bytes replaced.
      arguments.emplace_back(GCharPtr(g_utf8_make_valid(argv.get()[i], -1)).get());
    }
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self->handlers_.second_launch) self->handlers_.second_launch(*self, arguments, cwd ? cwd : "");
    return 0;
  }

  static gboolean on_quit_signal(gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (self->handlers_.quit_requested) {
      self->handlers_.quit_requested(*self);
    } else {
      self->exit(0);
    }
    // Keeps the source installed: a second signal is still heard, and the stored id remains valid
    // for g_source_remove in the destructor.
    return G_SOURCE_CONTINUE;
  }
};

Application::Application(ApplicationContext context, Handlers handlers)
    : context_(std::move(context)), handlers_(std::move(handlers)), impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  impl_->clear_live();
  // Does nothing when shutdown has already released the host; it matters when that signal never
  // came.
  host_.reset();
  for (guint source : impl_->quit_sources) g_source_remove(source);
  impl_->signals.clear();
  impl_->gtk.reset();
}

int Application::run(int argc, char** argv) {
  mark_main_thread();
  if (!gtk_init_check(&argc, &argv)) {
    print_line(
        "Vondo could not open a display. It needs an X11 or Wayland desktop session (DISPLAY or "
        "WAYLAND_DISPLAY).");
    return 1;
  }

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Uniqueness relies on the session bus. Without one the instance runs as non-unique, and no
  // later launch is handed to it.
  single_instance_ = session_bus_reachable();
  if (!single_instance_) {
    print_line("Vondo found no session bus: this instance will not hear later launches.");
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  impl_->gtk.reset(gtk_application_new(context_.identity.identifier.c_str(), flags));
  impl_->signals.emplace_back(impl_->gtk.get(), "startup", G_CALLBACK(Impl::on_startup), this);
  impl_->signals.emplace_back(impl_->gtk.get(), "shutdown", G_CALLBACK(Impl::on_shutdown), this);
  impl_->signals.emplace_back(impl_->gtk.get(), "command-line", G_CALLBACK(Impl::on_command_line), this);
  impl_->quit_sources.push_back(g_unix_signal_add(SIGTERM, Impl::on_quit_signal, this));
  impl_->quit_sources.push_back(g_unix_signal_add(SIGINT, Impl::on_quit_signal, this));

  // Stored before the loop starts, because on_startup reads them from inside g_application_run.
  launch_args_.clear();
  for (int i = 0; i < argc; ++i) launch_args_.emplace_back(GCharPtr(g_utf8_make_valid(argv[i], -1)).get());
  int status = g_application_run(G_APPLICATION(impl_->gtk.get()), argc, argv);
  // Startup is emitted only in the primary instance. For a launch handed over, the status is what
  // on_command_line returned there, which is 0.
  if (!impl_->started) return status;  // handed over to the running instance, or failed to register
  return exit_code_;
}

void Application::exit(int code) {
  // Set before the quit is requested, so run() finds it when the loop ends; with several calls the
  // last value written counts.
  exit_code_ = code;
  run_on_main([this] {
    if (impl_->gtk) g_application_quit(G_APPLICATION(impl_->gtk.get()));
  });
}

Window* Application::window(const std::string& label) const { return host_ ? host_->window(label) : nullptr; }

// Works only between startup and shutdown. A window created here needs the same two registrations
// as a startup window: with GTK, and in the live set so that send_channel accepts its label.
Result<Window*> Application::create_window(const std::string& label) {
  if (!host_) return fail("the application is not running");
  auto created = host_->create_window(label);
  if (created.ok()) {
    gtk_application_add_window(impl_->gtk.get(), (*created)->gtk_window());
    impl_->set_live(label, true);
  }
  return created;
}

void Application::emit(const std::string& event, const nlohmann::json& payload) {
  // The captures are copies, since the caller's references may be gone when this runs. The host is
  // tested inside, on the main thread, because shutdown may have come in between.
  run_on_main([this, event, payload] {
    if (host_) host_->emit(event, payload);
  });
}

// True means that the window was live when checked, not that the bytes arrived: the host may be
// gone by the time the main thread sends them.
bool Application::send_channel(const Channel& channel, Bytes bytes) {
  {
    // The lock covers only the lookup and is released before the work is passed on, so it is never
    // held while host code runs.
    std::lock_guard<std::mutex> lock(impl_->live_mutex);
    if (!impl_->live_windows.contains(channel.window)) return false;
  }
  run_on_main([this, channel, bytes = std::move(bytes)] {
    if (host_) host_->send_channel(channel, bytes);
  });
  return true;
}

void Application::emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) {
  run_on_main([this, event, payload] {
    if (host_) host_->emit_ordered(event, payload);
  });
}

void Application::emit_to_ordered(const std::string& label, const std::string& event,
                                  const nlohmann::ordered_json& payload) {
  run_on_main([this, label, event, payload] {
    if (host_) host_->emit_to_ordered(label, event, payload);
  });
}

void Application::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  run_on_main([this, label, event, payload] {
    if (host_) host_->emit_to(label, event, payload);
  });
}

}  // namespace vondo::shell
