#include "shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "shell/app_dirs.hpp"
#include "shell/main_loop.hpp"

namespace vondo::shell {
namespace {

void print_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

}  // namespace

struct Application::Impl {
  GtkApplication* gtk = nullptr;
  bool started = false;

  static void on_startup(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    self->impl_->started = true;
    g_application_hold(G_APPLICATION(self->impl_->gtk));

    WebHost::Options options;
    if (auto dir = app_data_dir(); dir.ok()) options.data_dir = (*dir / "webkit").string();
    if (auto dir = app_cache_dir(); dir.ok()) options.cache_dir = (*dir / "webkit").string();
    options.on_close_request = [self](Window& window) {
      if (self->handlers_.close_requested) {
        self->handlers_.close_requested(*self, window);
      } else {
        window.hide();
      }
    };
    self->host_ = std::make_unique<WebHost>(self->context_, self->handlers_.dispatcher, std::move(options));
    self->host_->create_startup_windows();
    for (const auto& definition : self->context_.windows) {
      if (Window* window = self->host_->window(definition.label)) {
        gtk_application_add_window(self->impl_->gtk, window->gtk_window());
      }
    }

    if (self->handlers_.setup) {
      Status status = self->handlers_.setup(*self);
      if (!status.ok()) {
        print_line("Vondo could not start: the setup hook failed: " + status.message());
        self->exit_code_ = 1;
        g_application_quit(G_APPLICATION(self->impl_->gtk));
      }
    }
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    self->host_.reset();
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<Application*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own launch: setup saw it
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
      // Arguments that are not valid text are carried over with the invalid bytes replaced.
      gchar* valid = g_utf8_make_valid(argv[i], -1);
      arguments.emplace_back(valid);
      g_free(valid);
    }
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (self->handlers_.second_launch) self->handlers_.second_launch(*self, arguments, cwd ? cwd : "");
    return 0;
  }

  static gboolean on_quit_signal(gpointer data) {
    static_cast<Application*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  }
};

Application::Application(ApplicationContext context, Handlers handlers)
    : context_(std::move(context)), handlers_(std::move(handlers)), impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  host_.reset();
  if (impl_->gtk) g_object_unref(impl_->gtk);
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
  single_instance_ = session_bus_reachable();
  if (!single_instance_) {
    print_line("Vondo found no session bus: this instance will not hear later launches.");
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  impl_->gtk = gtk_application_new(context_.identity.identifier.c_str(), flags);
  g_signal_connect(impl_->gtk, "startup", G_CALLBACK(Impl::on_startup), this);
  g_signal_connect(impl_->gtk, "shutdown", G_CALLBACK(Impl::on_shutdown), this);
  g_signal_connect(impl_->gtk, "command-line", G_CALLBACK(Impl::on_command_line), this);
  g_unix_signal_add(SIGTERM, Impl::on_quit_signal, this);
  g_unix_signal_add(SIGINT, Impl::on_quit_signal, this);

  int status = g_application_run(G_APPLICATION(impl_->gtk), argc, argv);
  if (!impl_->started) return status;  // handed over to the running instance, or failed to register
  return exit_code_;
}

void Application::exit(int code) {
  exit_code_ = code;
  run_on_main([this] {
    if (impl_->gtk) g_application_quit(G_APPLICATION(impl_->gtk));
  });
}

Window* Application::window(const std::string& label) const { return host_ ? host_->window(label) : nullptr; }

Result<Window*> Application::create_window(const std::string& label) {
  if (!host_) return fail("the application is not running");
  auto created = host_->create_window(label);
  if (created.ok()) gtk_application_add_window(impl_->gtk, (*created)->gtk_window());
  return created;
}

void Application::emit(const std::string& event, const nlohmann::json& payload) {
  run_on_main([this, event, payload] {
    if (host_) host_->emit(event, payload);
  });
}

void Application::send_channel(const Channel& channel, Bytes bytes) {
  run_on_main([this, channel, bytes = std::move(bytes)] {
    if (host_) host_->send_channel(channel, bytes);
  });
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
