// The HUD helper process: the parent's start and feed, and the child's popup.
#include "linux_hud.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

extern char** environ;

namespace vondo::linux_hud {
namespace {

constexpr int kEdgeGap = 12;
constexpr const char* kCss =
    "#vondo-hud { background-color: rgba(12, 13, 16, 0.97); border-radius: 18px; padding: 10px 14px; }\n"
    "#vondo-hud-title { color: #f8fafc; font-weight: 700; font-size: 14px; }\n"
    "#vondo-hud-detail { color: #9ca3af; font-size: 11px; }\n"
    "#vondo-hud-badge { color: #93c5fd; font-weight: 700; font-size: 16px; padding-right: 2px; }\n"
    "#vondo-hud-close { color: #cbd5e1; background-color: rgba(255,255,255,0.10); background-image: none; border: 0; "
    "border-radius: 12px; padding: 2px 7px; }\n";

/** The helper now on screen, if any. */
std::mutex helper_mutex;
// Guarded by helper_mutex; 0 means none. A helper that ended by itself stays here unreaped until
// the next alert, so its id cannot pass to another process before end_child kills and reaps it.
pid_t helper_pid = 0;

// The guard matters: kill with 0 signals the whole process group of the caller, and with -1 every
// process it may signal.
void end_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait; without the retry the ended child would remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Inherited values are dropped before ours are appended, so each of the two names appears once;
// with duplicates, getenv would normally find the inherited one first.
std::vector<std::string> helper_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.rfind("GDK_BACKEND=", 0) == 0 || text.rfind("LIBGL_ALWAYS_SOFTWARE=", 0) == 0) continue;
    out.emplace_back(text);
  }
  out.emplace_back("GDK_BACKEND=x11");
  out.emplace_back("LIBGL_ALWAYS_SOFTWARE=1");
  return out;
}

// Loops because a stream socket may take only part of the text. MSG_NOSIGNAL turns a helper that
// died early into a false result instead of a SIGPIPE that would end the parent.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

GtkWidget* named_label(const std::string& text, const char* name) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_name(label, name);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // A long text is cut with an ellipsis at about 48 characters, so it cannot stretch the popup
  // across the screen.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  return label;
}

// Builds the window, places it and runs the GTK loop until the close button, a delete event or the
// timeout quits it. Without a usable display it returns at once and nothing is shown.
int show_popup(const Payload& payload) {
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vondo");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  // The popup must not take the keyboard from the application the user is typing in.
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(window);
  // The visual can only be chosen before the window is realised. With an alpha channel the area
  // outside the rounded corners can be transparent.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider.
  g_object_unref(css);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  // The widget names are what the selectors in kCss match.
  gtk_widget_set_name(row, "vondo-hud");
  GtkWidget* badge = gtk_label_new(payload.kind == "error" ? "!" : "\u2713");
  gtk_widget_set_name(badge, "vondo-hud-badge");
  gtk_box_pack_start(GTK_BOX(row), badge, FALSE, FALSE, 0);
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
  gtk_box_pack_start(GTK_BOX(lines), named_label(payload.primary, "vondo-hud-title"), FALSE, FALSE, 0);
  if (payload.secondary && !payload.secondary->empty()) {
    gtk_box_pack_start(GTK_BOX(lines), named_label(*payload.secondary, "vondo-hud-detail"), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
  GtkWidget* close = gtk_button_new_with_label("\u00d7");
  gtk_widget_set_name(close, "vondo-hud-close");
  gtk_widget_set_focus_on_click(close, FALSE);
  gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), row);

  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     // TRUE stops GTK's default handler from destroying the window; the loop ends
                     // and the process exits instead.
                     return TRUE;
                   }),
                   nullptr);

  // Placed before it is mapped, at the size its content asks for: shown first and moved after, it
  // appeared for a moment in the corner of the screen.
  gtk_widget_show_all(row);
  GtkRequisition natural{};
  // Hidden children ask for no space, so the row was shown first, while the window itself stays
  // unmapped until it has been moved.
  gtk_widget_get_preferred_size(window, nullptr, &natural);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // A display may have no primary monitor; the first one then serves. With no monitor at all the
  // window manager chooses the place.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    const Placement at =
        popup_position(work.x, work.y, work.width, work.height, natural.width, natural.height, payload.at_top);
    gtk_window_move(GTK_WINDOW(window), at.x, at.y);
  }
  gtk_widget_show(window);
  // Clamped before narrowing: 4294967296 ms would otherwise become 0 and close the popup at once.
  const guint timeout = static_cast<guint>(std::min<std::uint64_t>(payload.timeout_ms, G_MAXUINT));
  g_timeout_add(
      timeout,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

}  // namespace

std::optional<Payload> parse_payload(std::string_view text) {
  // With exceptions switched off, bad JSON gives a discarded value, which is not an object and so
  // is refused by the next test.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  Payload out;
  auto primary = value.find("primary");
  auto kind = value.find("kind");
  auto timeout = value.find("timeoutMs");
  auto position = value.find("position");
  if (primary == value.end() || !primary->is_string() || kind == value.end() || !kind->is_string()) return std::nullopt;
  // Only a non-negative integer passes as the timeout: -1, 1.5 and "3000" are all refused.
  if (timeout == value.end() || !timeout->is_number_unsigned() || position == value.end() || !position->is_string()) {
    return std::nullopt;
  }
  const std::string where = position->get<std::string>();
  if (where != "top" && where != "bottom") return std::nullopt;
  out.primary = primary->get<std::string>();
  out.kind = kind->get<std::string>();
  out.timeout_ms = timeout->get<std::uint64_t>();
  out.at_top = where == "top";
  // A null secondary counts as absent, but one of another type refuses the whole payload.
  if (auto secondary = value.find("secondary"); secondary != value.end() && !secondary->is_null()) {
    if (!secondary->is_string()) return std::nullopt;
    out.secondary = secondary->get<std::string>();
  }
  return out;
}

// On a work area of 1920 by 1040 at 0,0 a popup of 300 by 60 gets x = 810, and y = 12 at the top
// or 1040 - 60 - 12 = 968 at the bottom.
Placement popup_position(int work_x, int work_y, int work_width, int work_height, int width, int height, bool at_top) {
  Placement at;
  at.x = work_x + (work_width - width) / 2;
  at.y = at_top ? work_y + kEdgeGap : work_y + work_height - height - kEdgeGap;
  return at;
}

bool display_available() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool show_global(const std::string& payload_json) {
  if (!display_available()) return false;
  const std::optional<std::string> exe = executable_path();
  if (!exe) return false;

  // Held for the whole start, so two alerts at once cannot leave two helpers running.
  std::lock_guard<std::mutex> lock(helper_mutex);
  // The id is cleared before anything can fail, so a later call never signals an id that was
  // already reaped.
  end_child(std::exchange(helper_pid, 0));

  int fds[2];
  // Close-on-exec keeps both ends out of the helper except for the copy made on its standard
  // input. If the helper inherited the writing end too, it would never see the end of its input.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = helper_environment();
  // These pointers lead into the strings of env, which must stay unchanged until posix_spawn
  // returns; the list ends with a null.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = *exe;
  std::string flag = "--linux-hud-helper";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return false;
  }
  // The helper reads until the end of its input, so it shows nothing until the parent closes this
  // end after the write.
  const bool written = write_all(fds[0], payload_json);
  ::close(fds[0]);
  if (!written) {
    end_child(pid);
    return false;
  }
  helper_pid = pid;
  return true;
}

// Returns only when the process was not started as the helper; otherwise it ends the process here,
// even if the payload is unreadable.
bool run_if_requested(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--linux-hud-helper") != 0) return false;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // An unreadable payload ends the helper without a word.
  if (std::optional<Payload> payload = parse_payload(input)) {
    // The kind and place only: the texts may be a clip's own words.
    std::fprintf(stderr, "hud helper: kind=%s position=%s\n",
                 nlohmann::json(payload->kind).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str(),
                 payload->at_top ? "top" : "bottom");
    std::fflush(stderr);
    show_popup(*payload);
  }
  std::exit(0);
}

}  // namespace vondo::linux_hud
