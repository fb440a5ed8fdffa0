// Assembly, start-up and shut-down of the desktop application.
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ai.hpp"
#include "backup.hpp"
#include "capabilities.hpp"
#include "capture.hpp"
#include "cli_server.hpp"
#include "clipboard.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "environment.hpp"
#include "gnome_shortcut.hpp"
#include "hotkeys.hpp"
#include "lib.hpp"
#include "lib/registry.hpp"
#include "linux_portal.hpp"
#include "linux_rt_guard.hpp"
#include "llm.hpp"
#include "manifest/manifest.hpp"
#include "native_library.hpp"
#include "os_integration.hpp"
#include "os_integration/app_icon.hpp"
#include "os_integration/drag_out.hpp"
#include "paste_stack.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "shell/log.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"
#include "storage.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::lib {
namespace {

constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;
constexpr auto kPortalWait = std::chrono::seconds(2);
// Blocks from this size up get a mapping of their own, returned to the system when freed.
constexpr int kOwnMappingFrom = 256 * 1024;
constexpr int kTrimAbove = 1024 * 1024;

/**
 * Clipboard content (up to tens of MiB) passes through every capture in large buffers. glibc raises
 * its mapping threshold each time such a buffer is freed, so later ones land in the thread arenas and
 * stay there after they are freed; fixed thresholds keep each one on a mapping of its own. The web
 * processes inherit the same through GLIBC_TUNABLES, unless the environment sets it already.
 */
void return_large_blocks_to_the_system(environment::ProcessEnvironment& env) {
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  if (!env.present("GLIBC_TUNABLES")) {
    env.set("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=" + std::to_string(kOwnMappingFrom) +
                                  ":glibc.malloc.trim_threshold=" + std::to_string(kTrimAbove));
  }
}
constexpr auto kCounterCheckDelay = std::chrono::seconds(15);
/** When the strip's window is made after start, unless a summon made it earlier. */
constexpr guint kStripMadeAfterMs = 3000;
/** How long the keyring items read at start answer the reads of start-up. */
constexpr auto kStartSecretsLasting = std::chrono::milliseconds(20000);

[[noreturn]] void die(const std::string& message) {
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(1);
}

/** Builds the manifest on a thread with an 8 MiB stack; a panic there ends the process with 101. */
shell::ApplicationContext build_context_on_big_stack() {
  struct Job {
    shell::ApplicationContext context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    shell::run_or_exit("the generated application context (during creation)",
                       [job] { job->context = manifest::build_application_context(); });
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &job) != 0) die("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

/** Without a session bus address, GIO would launch a bus that outlives us; refuse that instead. */
void avoid_bus_autolaunch(environment::Environment& env) {
  if (env.present("DBUS_SESSION_BUS_ADDRESS")) return;
  if (auto runtime = env.text("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    if (std::filesystem::exists(*runtime + "/bus")) return;
  }
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

/** Arguments the desktop role understands; anything else is named once in the log and otherwise ignored. */
void log_unknown_arguments(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--strip" || arg == "--started-by-agent" || arg.rfind("vondo:", 0) == 0) continue;
    diagnostics::debug_line("setup",
                            "ignoring unknown argument " +
                                nlohmann::json(arg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

struct Assembly {
  std::unique_ptr<AppState> state;
  commands::CommandTable table;
  std::vector<std::string> args;
};

Status setup(shell::Application& app, Assembly& assembly) {
  AppState& state = *assembly.state;

  // The keyring items that the database open and the windows' first key reads ask for, read in one pass
  // while the rest of the setup and the web process's start go on.
  shell::spawn_blocking([] { storage::secure_store_prefetch(kStartSecretsLasting); });

  // 1. Realtime-thread guard.
  state.rt_guard.start();

  // 2. Host-portal registration, waited for at most 2 seconds; the tray-host probe runs on after it.
  {
    auto signal = std::make_shared<std::promise<void>>();
    auto done = signal->get_future();
    shell::spawn_blocking([signal, &integration = state.os_integration] {
      register_host_portal(
          [signal] {
            try {
              signal->set_value();
            } catch (const std::future_error&) {
            }
          },
          integration);
    });
    done.wait_for(kPortalWait);
  }

  // 3. The main window draws its own title bar. Windows without an icon of their own take the theme's.
  if (shell::Window* main = app.window("main")) main->set_decorations(false);
  gtk_window_set_default_icon_name(os_integration::kAppIconName);

  // 4. Deep-link scheme registration, AppImage only.
  if (const char* appimage = std::getenv("APPIMAGE")) {
    auto registered = os_integration::register_deep_link_schemes(app.context(), appimage);
    if (!registered.ok()) diagnostics::debug_line("setup", "phase=deep-link-register failed: " + registered.message());
  }

  // 5. The database directory.
  if (!paths::prepare_vondo_database_path().ok()) diagnostics::debug_line("setup", "phase=database-path failed");

  // Backup archives do not outlive a run: any a crash or a failed command left behind go now.
  backup::sweep();

  // 6. Drag-out sweep: picture exports left by the last run go, off the loop on the drag cache's runner.
  if (auto swept =
          state.os_integration.drag_exports.post([] { os_integration::sweep_drag_exports(shell::app_cache_dir()); });
      !swept.ok()) {
    diagnostics::debug_line("setup", "phase=drag-sweep failed: " + swept.message());
  }

  // 8. The writer opens (and once migrates) the database while start-up goes on; nobody waits for it.
  // A locked keyring refuses that open and the windows' key reads; once it is unlocked the writer opens
  // the database first, then the windows hear that they may read their keys again.
  storage::on_keyring_unlocked([&app, &database = state.database] {
    if (auto opened = storage::open(database.sender(), &app); !opened.ok()) {
      diagnostics::debug_line("storage", "database open after the keyring unlock failed: " + opened.message());
    }
    app.emit("keyring://unlocked", nullptr);
  });
  storage::queue_open(state.database, &app);
  // The list counters are checked against a recount once start-up's own reads are done, on a connection
  // of its own: the recount reads every clip.
  shell::spawn_blocking([&app, &database = state.database] {
    std::this_thread::sleep_for(kCounterCheckDelay);
    auto repaired = native_library::repair_counts({database.reader(), database.sender(), &app}, database);
    if (!repaired.ok()) {
      diagnostics::debug_line("storage", "counter check failed: " + repaired.message());
    } else if (*repaired) {
      diagnostics::debug_line("storage", "list counters disagreed with a recount and were repaired");
    }
  });

  // 9. Activation links on our own command line.
  log_unknown_arguments(assembly.args);
  os_integration::handle_activation_args(app, state.presentation, state.os_integration, assembly.args);

  // 10. AI reapers: the embedder and the text-recognition engine leave memory after five idle minutes.
  if (auto reaper = ai::spawn_model_idle_reaper(state.model_reaper); !reaper.ok()) return reaper;

  // 12. Shortcuts: our own key grabs deliver every press and release to the one handler, and serve the
  // strip's Escape and Alt+digit keys too; on X11 the four default combinations are grabbed at once.
  {
    // A run of the paste stack asks which application is in front before each step, and steps on the
    // grabbed Ctrl+V.
    state.paste_stack.focused_app_query = [] { return clipboard::foreground_app(); };
    const paste_stack::AppParts stack_parts{state.paste_stack, state.clipboard, state.strip, state.presentation,
                                            state.capture};
    auto host = hotkeys::app_shortcut_host(
        app, state.presentation, state.strip,
        [&app, stack_parts] { paste_stack::advance_paste_stack(app, stack_parts); },
        [] { return clipboard::foreground_app(); });
    // The paste-plain shortcut's default is the paste key of most terminals: there it goes on to the terminal.
    auto facility = hotkeys::X11ShortcutFacility::open(
        [&state, host](const hotkeys::ShortcutCombo& combo, hotkeys::KeyEdge edge) {
          hotkeys::on_global_shortcut(state.accelerators, state.strip, host, combo, edge);
        },
        [&state](const hotkeys::ShortcutCombo& combo) {
          return hotkeys::hands_on_to_terminal(state.accelerators, combo, [] { return clipboard::foreground_app(); });
        });
    if (facility) {
      state.accelerators.facility = facility;
      state.strip.registrar = facility;
    } else {
      diagnostics::debug_line("setup", "phase=hotkeys failed: no X11 display for the key grabs");
    }
    // Portal activations on Wayland act through the same host.
    state.accelerators.host = host;
    hotkeys::bind_startup_shortcuts(state.accelerators);
    diagnostics::debug_line("setup", "hotkeys bound: " + hotkeys::bound_hotkeys(state.accelerators).dump());
    // On Wayland our GNOME keybinding may be what opens the strip: read it back (gsettings, off the loop).
    if (state.accelerators.wayland_query()) {
      if (auto posted = state.accelerators.actions.post([] { (void)gnome_shortcut::refresh(); }); !posted.ok()) {
        diagnostics::debug_line("setup", "GNOME keybinding not read back: " + posted.message());
      }
    }
  }

  // The capability report's slowest test answers in the background before the first report asks.
  capabilities::warm_up();

  // 13. A capture pause persisted by an earlier run.
  capture::restore_capture_pause(state.capture);

  // 14. The tray, then its recent clips.
  setup_tray(app, state);

  // 15. The strip's window (and the focus watch of its rules) is made once start-up's own work has had the
  // web process to itself, so that its page's start does not slow the main window's; a summon before then
  // makes it at once.
  g_timeout_add(
      kStripMadeAfterMs,
      [](gpointer data) -> gboolean {
        auto* parts = static_cast<std::pair<shell::Application*, AppState*>*>(data);
        strip::ensure_strip_window(*parts->first, parts->second->presentation, parts->second->strip);
        delete parts;
        return G_SOURCE_REMOVE;
      },
      new std::pair<shell::Application*, AppState*>(&app, &state));

  // 16. The clipboard monitor.
  capture::start_monitor(capture::app_host(app, state.capture, state.clipboard));

  // LLM reapers: the transform worker is stopped after 90 s without use.
  if (auto reaper = llm::spawn_idle_reaper(state.llm); !reaper.ok()) return reaper;

  // 17. The local endpoint, last: what it reaches is all in place. Without it the program runs on.
  setup_cli_endpoint(app, state);

  return ok_status();
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
  environment::ProcessEnvironment env;
  return_large_blocks_to_the_system(env);
  // 1. Sandboxes use the portals for file dialogs.
  if (environment::is_sandboxed(env)) env.set("GTK_USE_PORTAL", "1");
  // 2. The language-model worker role.
  if (env.present("VONDO_LLM_WORKER") && env.present("VONDO_LLM_MODEL")) {
    llm::worker_main(*env.get("VONDO_LLM_MODEL"));
  }
  avoid_bus_autolaunch(env);
  shell::set_log_sink([](std::string_view tag, std::string_view text) { diagnostics::debug_line(tag, text); });

  // 3. Every database connection opened from here on has the vec0 table.
  storage::register_vector_extension();

  // 5. Managed state (its constructor starts the database threads).
  auto assembly = std::make_shared<Assembly>();
  assembly->state = std::make_unique<AppState>();
  assembly->state->presentation.on_presented = [&guard = assembly->state->rt_guard] {
    guard.watch_closely_for(std::chrono::seconds(5));
  };
  assembly->args = arguments_of(argc, argv);
  // The strip asks the X server which application is in front, and whether windows are on Wayland.
  assembly->state->strip.focused_app_query = [] { return clipboard::foreground_app(); };
  assembly->state->strip.wayland_query = [] { return linux_portal::windows_on_wayland(); };
  assembly->state->accelerators.wayland_query = [] { return linux_portal::is_wayland(); };
  wire_tray(*assembly->state);

  // 7. The command table.
  register_all_commands(assembly->table, *assembly->state);
  // Two modules answering one name is a fault of the build: a window would reach one of them unseen.
  if (const auto twice = assembly->table.duplicates(); !twice.empty()) {
    for (const auto& name : twice) std::fprintf(stderr, "vondo: the command %s is registered twice\n", name.c_str());
    assembly->state->database.stop();
    std::exit(70);
  }

  // 8. The manifest, on its own big-stack thread. Where the theme holds the application's icon (an installed
  // program), the windows take it by name; a source checkout keeps the manifest's drawn icon.
  shell::ApplicationContext context = build_context_on_big_stack();
  if (os_integration::app_icon_installed(environment::ProcessEnvironment{}, os_integration::kAppIconName)) {
    context.window_icon.clear();
  }

  shell::Application::Handlers handlers;
  // The application handle lives for the rest of the process; handlers reach it through this pointer.
  static shell::Application* application = nullptr;
  handlers.dispatcher = [assembly](shell::Call& call, const shell::Responder& responder) {
    return assembly->table.dispatch(*application, call, responder);
  };
  handlers.setup = [assembly](shell::Application& app) { return setup(app, *assembly); };
  handlers.second_launch = [assembly](shell::Application& app, const std::vector<std::string>& args,
                                      const std::string&) { handle_second_launch(app, *assembly->state, args); };
  // Copies wait for the reloaded main page's claim instead of going to the page that is gone.
  handlers.page_lost = [assembly](shell::Application&, shell::Window& window) {
    capture::release_capture_owner(assembly->state->capture, window.label());
  };
  // A quit signal (a session ending, Ctrl+C) waits for the queued copies as the quit command does.
  handlers.quit_requested = [assembly](shell::Application& app) {
    capture::request_quit(assembly->state->capture, app);
  };
  handlers.close_requested = [assembly](shell::Application& app, shell::Window& window) {
    if (window.label() == "main") {
      windows::hide_main_window(app, assembly->state->presentation);
    } else {
      window.hide();
    }
  };

  // 9-10. Build and run; the event loop ends the process.
  application = new shell::Application(std::move(context), std::move(handlers));
  int code = application->run(argc, argv);
  // No local program reaches the state once the loop has ended; agents' messages stop waiting for a window.
  assembly->state->mcp_host.close();
  cli_server::stop_cli_server(assembly->state->cli_server);
  // The back end's own threads (capture, clipboard, keyring watch, database, realtime guard) are joined before the
  // process's static objects go away.
  capture::shut_down(assembly->state->capture);
  // The LAN threads end with their sockets: the listener, handshakes and peer connections are shut down.
  assembly->state->p2p.shutdown();
  // The key grabs' thread ends, and the grabs go with its connection; then the actions the last keys
  // started (each bounded: the loop they post to has ended) are joined.
  assembly->state->accelerators.facility.reset();
  hotkeys::stop_portal_shortcuts(assembly->state->accelerators);
  assembly->state->accelerators.actions.stop();
  assembly->state->strip.registrar = std::make_shared<strip::FakeShortcutRegistrar>();
  // A recent clip chosen in the tray is written (or refused) before the clipboard's owner stops.
  assembly->state->tray.recent_writes.stop();
  assembly->state->clipboard.owner.stop();
  assembly->state->clipboard.primary.stop();
  storage::stop_keyring_watch();
  // The tray's reload threads are joined while the library still answers them.
  assembly->state->tray.reloads.stop();
  // The transform worker's reaper wakes and ends, a model download is cancelled, the worker stops and
  // its output pump ends with it.
  llm::stop_all(assembly->state->llm);
  assembly->state->model_reaper.stop();
  // An alert's countdown ends at its next step; picture exports still waiting out their lifetime go now;
  // a focused-window query under way ends.
  assembly->state->hud.life_cycles.stop();
  assembly->state->os_integration.drag_exports.stop();
  capabilities::stop_background();
  // The database threads end before exit() tears down the crypto library their connections use; tasks
  // still holding a handle get "worker stopped" from here on.
  assembly->state->database.stop();
  assembly->state->rt_guard.stop();
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace vondo::lib
