// Which commands each window may call and which events it may send. Deny by default:
//  - a window is granted only commands that have a handler: the back end's program commands, and of
//    the "plugin:" names only those the shell answers itself (shell_command_names);
//  - every window may send and listen for events and ask about its own window;
//  - `main` may call every program command (but `mutate_clips`), plus the shell commands only it needs;
//  - `strip` and `toast` may call only the program commands their pages use (the strip reads the group
//    keys of its library from the keyring, never writes them). Commands that write secrets, write SQL,
//    reset the library, run code, or touch peers and model files are never among them;
//  - a window emits only the window-to-window events of what it changes: `main` writes the library,
//    the settings, the keys and the paste stack and owns capture and sync; the strip changes the paste
//    stack and asks for the sync status; the HUD sends none (its buttons go through `hud_action`).
//    Events of the back end are refused to every page by the shell, whatever these lists say.
// Each grant says why the window needs it.
#include <initializer_list>
#include <string>

#include "manifest/manifest.hpp"

namespace vondo::manifest {
namespace {

void add_area(std::set<std::string>& into, const std::string& area, std::initializer_list<const char*> commands) {
  for (const char* command : commands) into.insert("plugin:" + area + "|" + command);
}

std::set<std::string> core_default() {
  std::set<std::string> commands;
  // emit/emit_to: the window-to-window events of the window's own list; listen/unlisten: the page's
  // listeners, which the bridge keeps.
  add_area(commands, "event", {"emit", "emit_to", "listen", "unlisten"});
  // Questions about the calling window itself, which change nothing.
  add_area(commands, "window",
           {"inner_size", "is_decorated", "is_focused", "is_maximized", "is_minimized", "is_visible", "outer_size",
            "scale_factor", "title"});
  return commands;
}

void add_program(std::set<std::string>& into, std::initializer_list<const char*> commands) {
  for (const char* command : commands) into.insert(command);
}

// Program commands every page may call.
void add_page_basics(std::set<std::string>& commands) {
  // The page tells it is shown; its lines go to the support log and the capture log.
  add_program(commands, {"window_presented", "record_support_line", "log_capture_debug"});
  // The main window on the user's request, and whether capture is on, which every page shows.
  add_program(commands, {"open_main_window", "get_capture_state"});
  // The read side of the library: queries on the read-only connection, its pages, search, details,
  // previews and the blobs of pictures, and the system's check before a concealed clip is shown.
  add_program(commands, {"database_select", "database_revision", "app_bootstrap", "library_page", "library_search",
                         "library_total_count", "clip_detail", "clip_card_previews", "thumbnail_asset", "cancel_search",
                         "blob_get", "blob_has", "authenticate_sensitive"});
}

// The window-to-window events.
constexpr const char* kLibraryChange = "vondo://library-change";
constexpr const char* kSettings = "vondo://settings";
constexpr const char* kDevices = "vondo://devices";
constexpr const char* kBlobArrived = "vondo://blob-arrived";
constexpr const char* kBlobsRekeyed = "vondo://blobs-rekeyed";
constexpr const char* kGroupKeyChanged = "vondo://group-key-changed";
constexpr const char* kStack = "vondo://stack";
constexpr const char* kSyncStatus = "vondo://sync-status";
constexpr const char* kSyncStatusRequest = "vondo://sync-status-request";
constexpr const char* kCaptureProgress = "vondo://capture-progress";

}  // namespace

std::vector<std::pair<std::string, shell::WindowPermissions>> window_permissions() {
  shell::WindowPermissions main;
  // Every program command, the LAN transport's among them (start, retag, stop, frames to peers and the
  // verdict on a peer's hello): main runs sync, and no other page may reach the user's other devices.
  main.all_program_commands = true;
  // A raw batch update of clips that skips the record clocks, the outbox, the full-text rows and the
  // change event: no window may call it.
  main.denied.insert("mutate_clips");
  // Backup archives (creating, reading, saving to Downloads, restoring pictures into the blob store)
  // are the main window's alone: its settings run backups and restores; no other window is granted any
  // `backup_archive_` or `backup_blob_` command.
  main.commands = core_default();
  // The link Vondo was launched with, for the page that opens it.
  add_area(main.commands, "deep-link", {"get_current"});
  // Web, mail and phone links of clips and settings, within the opener's scope.
  add_area(main.commands, "opener", {"open_url"});
  // The updates page: check, download and install a release, let go of it, start the new version.
  add_area(main.commands, "updater", {"check", "download", "download_and_install", "install"});
  add_area(main.commands, "resources", {"close"});
  add_area(main.commands, "process", {"restart"});
  // The title bar's own controls.
  add_area(main.commands, "window", {"close", "minimize", "toggle_maximize", "hide", "start_dragging"});
  // Clips dragged out of the library as files.
  add_area(main.commands, "drag", {"start_drag"});
  main.events = {kLibraryChange,   kSettings, kDevices,    kBlobArrived,       kBlobsRekeyed,
                 kGroupKeyChanged, kStack,    kSyncStatus, kSyncStatusRequest, kCaptureProgress};

  shell::WindowPermissions strip;
  strip.commands = core_default();
  // Cards dragged out of the strip as files.
  add_area(strip.commands, "drag", {"start_drag"});
  // The strip hides itself, is moved by its grip, and is placed and sized for the screen it opens on.
  add_area(strip.commands, "window", {"hide", "start_dragging", "set_position", "set_resizable", "set_size"});
  add_page_basics(strip.commands);
  // Pasting a card into the application behind the strip, or copying it.
  add_program(strip.commands, {"paste_text", "paste_image_data_url", "copy_text", "copy_image_data_url",
                               "read_clipboard", "paste_target_app"});
  // Showing and hiding the strip, its glass, and whether clicks pass through it.
  add_program(strip.commands, {"show_paste_strip", "hide_paste_strip", "apply_strip_glass", "set_strip_click_through",
                               "strip_interactive"});
  // The paste stack, which the strip runs.
  add_program(strip.commands, {"get_paste_stack_progress", "start_paste_stack", "pause_paste_stack", "skip_paste_stack",
                               "cancel_paste_stack", "repeat_paste_stack", "reset_paste_stack"});
  // "Open in Vondo": the library in the main window.
  add_program(strip.commands, {"open_library"});
  // The strip's cards show their application's icon and drag out as files, as the main window's do.
  add_program(strip.commands, {"app_icon", "prepare_drag_file", "prepare_drag_image", "schedule_drag_export_cleanup"});
  // The strip reads the library on its own: group-key clips need the key read from the keyring and the
  // blob opened. It raises alerts for failed pastes and sends the "Open in Vondo" action.
  add_program(strip.commands, {"blob_open", "secure_store_get", "show_hud", "hud_action"});
  strip.events = {kStack, kSyncStatusRequest};

  shell::WindowPermissions toast;
  toast.commands = core_default();
  add_page_basics(toast.commands);
  // The HUD's one alert: what it shows, its size and its buttons.
  add_program(toast.commands, {"hud_pending", "hud_action", "resize_hud"});

  return {{"main", std::move(main)}, {"strip", std::move(strip)}, {"toast", std::move(toast)}};
}

}  // namespace vondo::manifest
