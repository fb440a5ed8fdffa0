/*
 * Receives links from program arguments and makes the program the desktop's handler for its URL
 * schemes. Activation links are queued under a lock, then an event without the links is emitted
 * and the main window opened; the take_pending_activations command later empties the queue. Deep
 * links take a separate path: they are announced directly in the event and never stored.
 * Registration writes a desktop entry first and then has xdg-mime make it the default for each
 * scheme, since that step refers to the entry by name.
 */
#include "os_integration.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "commands.hpp"
#include "diagnostics.hpp"
#include "os_integration/autostart.hpp"
#include "os_integration/desktop_entries.hpp"
#include "os_integration/drag_out.hpp"
#include "os_integration/file_actions.hpp"
#include "os_integration/notifications.hpp"
#include "os_integration/support_files.hpp"
#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"
#include "windows.hpp"

namespace vondo::os_integration {
namespace {

constexpr std::string_view kActivationPrefix = "vondo://";

// The path /opt/a$b becomes "/opt/a\$b", quotes included.
std::string desktop_entry_quote(const std::string& path) {
  // Desktop-entry Exec quoting: wrap in double quotes, escape ", `, $ and \.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool handle_activation_args(shell::Application& app, windows::Presentation& presentation, IntegrationState& state,
                            const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    // The match is case-sensitive and looks at the beginning only. Arguments that do not match,
    // the program path among them, are passed over.
    if (arg.size() >= kActivationPrefix.size() && arg.compare(0, kActivationPrefix.size(), kActivationPrefix) == 0) {
      kept.push_back(arg);
    }
  }
  if (kept.empty()) return false;
  {
    // The lock is held for this block only. The links are in the queue before the event goes out,
    // so a listener that reacts at once finds them and does not wait on this lock.
    auto pending = state.pending_activations.lock();
    if (!pending.ok()) throw std::runtime_error(pending.message());
    auto& queue = *pending.value();
    queue.insert(queue.end(), kept.begin(), kept.end());
  }
  diagnostics::debug_line("activation", "queued " + std::to_string(kept.size()) + " link(s)");
  app.emit("activation://pending", nullptr);
  windows::open_main_window(app, presentation);
  return true;
}

std::vector<std::string> take_pending_activations(IntegrationState& state) {
  auto pending = state.pending_activations.lock();
  if (!pending.ok()) throw std::runtime_error(pending.message());
  std::vector<std::string> taken;
  // Swapping with an empty vector takes the links and clears the queue in one step under the lock,
  // so no link is handed out twice or lost between the two.
  taken.swap(*pending.value());
  return taken;
}

void announce_deep_link(shell::Application& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  const std::string& link = args[1];
  for (const auto& scheme : app.context().deep_link_schemes) {
    const std::string prefix = scheme + ":";
    // Something must follow the colon, so a bare "vondo:" is not a link. The return after the
    // event keeps it to one announcement per launch.
    if (link.size() > prefix.size() && link.compare(0, prefix.size(), prefix) == 0) {
      app.emit("deep-link://new-url", nlohmann::json::array({link}));
      return;
    }
  }
}

Status register_deep_link_schemes(const shell::ApplicationContext& context, const std::string& appimage_path) {
  auto data_home = shell::app_data_dir();
  if (!data_home.ok()) return data_home.error();
  // The applications directory is a sibling of the program's own data directory, hence the parent
  // path.
  const auto applications = data_home->parent_path() / "applications";
  std::error_code error;
  std::filesystem::create_directories(applications, error);
  if (error) return fail(error.message());
  const std::string entry_name = context.identity.identifier + "-handler.desktop";
  std::string mime;
  // Each type ends in a semicolon, as desktop-entry lists do: schemes a and b give
  // "x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& scheme : context.deep_link_schemes) mime += "x-scheme-handler/" + scheme + ";";
  std::ofstream out(applications / entry_name);
  out << "[Desktop Entry]\nType=Application\nName=" << context.identity.product_name
      << "\nExec=" << desktop_entry_quote(appimage_path) << " %u\nTerminal=false\nNoDisplay=true\nMimeType=" << mime
      << "\n";
  // Closed before the check because buffered data may fail to be written only now. The entry also
  // has to be complete on disk before xdg-mime is told of it.
  out.close();
  if (!out) return fail("could not write " + (applications / entry_name).string());
  for (const auto& scheme : context.deep_link_schemes) {
    // xdg-mime gets its arguments as a vector; no shell sees them.
    const std::string type = "x-scheme-handler/" + scheme;
    const char* argv[] = {"xdg-mime", "default", entry_name.c_str(), type.c_str(), nullptr};
    shell::GErrorSlot spawn_error;
    gint status = 0;
    // Blocks until xdg-mime ends. The result says only whether it could be started; how it ended
    // is in status, checked next.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, spawn_error.out())) {
      return fail(spawn_error.message("xdg-mime could not be started"));
    }
    // A non-zero exit or a signal stops the loop. Schemes handled before this one keep their new
    // default, and the desktop entry stays.
    if (!g_spawn_check_wait_status(status, nullptr)) return fail("xdg-mime failed for " + type);
  }
  return ok_status();
}

void register_commands(commands::CommandTable& table, IntegrationState& state, ClipFileLookup clip_files) {
  table.add("take_pending_activations", commands::Mode::Inline,
            [&state](commands::CommandContext&) -> Result<commands::Reply> {
              return commands::Reply(nlohmann::json(take_pending_activations(state)));
            });
  register_file_action_commands(table);
  register_drag_out_commands(table, state.drag_exports, std::move(clip_files));
  register_desktop_entry_commands(table);
  register_support_file_commands(table);
  register_autostart_commands(table, state.portal_autostart);
  register_notification_commands(table);
}

}  // namespace vondo::os_integration
