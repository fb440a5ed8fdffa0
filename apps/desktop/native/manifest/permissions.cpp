// Which commands each window may call and which events it may send. Deny by default:
//  - every window gets the shell's core basics (read-only window queries, events, images, menus, paths,
//    resources, tray and webview basics);
//  - `main` may call every program command (but `mutate_clips`), plus the shell commands only it needs;
//  - `strip` and `toast` may call only the program commands their pages use (the strip reads the group
//    keys of its library from the keyring, never writes them). Commands that write secrets, write SQL,
//    reset the library, run code, or touch peers and model files are never among them;
//  - a window emits only the window-to-window events of what it changes: `main` writes the library,
//    the settings, the keys and the paste stack and owns capture and sync; the strip changes the paste
//    stack and asks for the sync status; the HUD sends none (its buttons go through `hud_action`).
//    Events of the back end are refused to every page by the shell, whatever these lists say.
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
  add_area(commands, "app",
           {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
            "shell_version", "version"});
  add_area(commands, "event", {"emit", "emit_to", "listen", "unlisten"});
  add_area(commands, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add_area(commands, "menu",
           {"append",
            "create_default",
            "get",
            "insert",
            "is_checked",
            "is_enabled",
            "items",
            "new",
            "popup",
            "prepend",
            "remove",
            "remove_at",
            "set_accelerator",
            "set_as_app_menu",
            "set_as_help_menu_for_nsapp",
            "set_as_window_menu",
            "set_as_windows_menu_for_nsapp",
            "set_checked",
            "set_enabled",
            "set_icon",
            "set_text",
            "text"});
  add_area(commands, "path",
           {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add_area(commands, "resources", {"close"});
  add_area(commands, "tray",
           {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
            "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add_area(commands, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add_area(commands, "window",
           {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
            "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
            "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
            "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
            "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
            "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
            "scale_factor",       "scene_identifier",   "theme",           "title"});
  return commands;
}

void add_program(std::set<std::string>& into, std::initializer_list<const char*> commands) {
  for (const char* command : commands) into.insert(command);
}

// Program commands every page may call: its own presence, logs, and the read side of the library.
void add_page_basics(std::set<std::string>& commands) {
  add_program(commands, {"window_presented", "record_support_line", "log_capture_debug", "open_main_window",
                         "get_capture_state", "database_select", "database_revision", "app_bootstrap", "library_page",
                         "library_search", "library_total_count", "clip_detail", "clip_card_previews",
                         "thumbnail_asset", "cancel_search", "blob_get", "blob_has", "authenticate_sensitive"});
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
  main.all_program_commands = true;
  // A raw batch update of clips that skips the record clocks, the outbox, the full-text rows and the
  // change event: no window may call it.
  main.denied.insert("mutate_clips");
  main.commands = core_default();
  add_area(main.commands, "deep-link", {"get_current"});
  add_area(main.commands, "notification",
           {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
            "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
            "register_listener", "remove_active", "request_permission", "show"});
  add_area(main.commands, "opener", {"open_url", "reveal_item_in_dir"});
  add_area(main.commands, "process", {"restart"});
  add_area(main.commands, "updater", {"check", "download", "download_and_install", "install"});
  add_area(main.commands, "window", {"close", "minimize", "toggle_maximize", "hide", "start_dragging"});
  add_area(main.commands, "drag", {"start_drag"});
  main.events = {kLibraryChange,   kSettings, kDevices,    kBlobArrived,       kBlobsRekeyed,
                 kGroupKeyChanged, kStack,    kSyncStatus, kSyncStatusRequest, kCaptureProgress};

  shell::WindowPermissions strip;
  strip.commands = core_default();
  add_area(strip.commands, "drag", {"start_drag"});
  add_area(strip.commands, "window", {"hide", "start_dragging", "set_position", "set_resizable", "set_size"});
  add_page_basics(strip.commands);
  add_program(strip.commands, {"paste_text",
                               "paste_image_data_url",
                               "copy_text",
                               "copy_image_data_url",
                               "read_clipboard",
                               "paste_target_app",
                               "show_paste_strip",
                               "hide_paste_strip",
                               "focus_strip",
                               "apply_strip_frame",
                               "apply_strip_glass",
                               "set_strip_click_through",
                               "strip_interactive",
                               "position_strip_for_invocation",
                               "register_paste_index_shortcuts",
                               "unregister_paste_index_shortcuts",
                               "register_strip_dismiss_shortcut",
                               "windows_on_wayland",
                               "get_paste_stack_progress",
                               "start_paste_stack",
                               "advance_paste_stack",
                               "pause_paste_stack",
                               "skip_paste_stack",
                               "cancel_paste_stack",
                               "repeat_paste_stack",
                               "reset_paste_stack",
                               "open_library"});
  // The strip's cards show their application's icon and drag out as files, as the main window's do.
  add_program(strip.commands, {"app_icon", "prepare_drag_file", "prepare_drag_image", "schedule_drag_export_cleanup"});
  // The strip reads the library on its own: group-key clips need the key read from the keyring and the
  // blob opened. It raises alerts for failed pastes and sends the "Open in Vondo" action.
  add_program(strip.commands, {"blob_open", "secure_store_get", "show_hud", "hud_action"});
  strip.events = {kStack, kSyncStatusRequest};

  shell::WindowPermissions toast;
  toast.commands = core_default();
  add_page_basics(toast.commands);
  add_program(toast.commands,
              {"hud_pending", "dismiss_hud", "hud_action", "resize_hud", "set_hud_frame", "raise_hud", "hud_anchor"});

  return {{"main", std::move(main)}, {"strip", std::move(strip)}, {"toast", std::move(toast)}};
}

}  // namespace vondo::manifest
