// The user's desktop applications as their ".desktop" entries describe them: the icon of a clip's
// source application (a window class or process name) as a small PNG, and the list of installed
// applications for the front end's application pickers.
//
// Entries are read line by line with no group or locale handling: the first "Name=", "Icon=" and the
// first "Exec=" that yields a program count. Icons come from the hicolor theme and pixmaps, at most
// 64 pixels a side, and every answer (an icon or its absence) is kept on disk under "app-icons" in the
// application data directory, one file per application, never refreshed.
//
// No state in memory. Every function may run on any thread; all of them read the disk, so keep them off
// the event-loop thread. Unreadable directories, entries and icons are passed over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::os_integration {

/** Where entries and icons are looked for, in search order. */
struct DesktopRoots {
  std::vector<std::filesystem::path> application_dirs;
  std::vector<std::filesystem::path> icon_dirs;
};

/**
 * The system directories, then the user's: applications under XDG_DATA_HOME (else ~/.local/share),
 * icons under ~/.local/share/icons/hicolor and ~/.icons/hicolor, then hicolor and pixmaps of the system.
 * An empty variable counts as unset.
 */
DesktopRoots desktop_roots(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home);
DesktopRoots desktop_roots_from_environment();

struct DesktopEntry {
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<std::string> program;
  std::string stem;
};

/** Reads one entry file; nullopt when it cannot be read or is not UTF-8. */
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

/** The program an Exec= value starts: its first piece that is no field code, unquoted, as a file name. */
std::optional<std::string> exec_program(std::string_view exec);

/** 32 lowercase hex digits naming an application's cache file; nullopt for a blank application. */
std::optional<std::string> app_icon_cache_key(std::string_view source_app);

/**
 * The picture as a PNG of at most `limit` pixels a side: a PNG that fits comes back byte for byte, any
 * other decodable picture (XPM, ICO, …; never SVG) is scaled down when larger and encoded as PNG.
 */
std::optional<std::string> shrink_to_png(std::string bytes, int limit);

/** The icon of the first entry that names `source_app` (trimmed) by name, program or file stem. */
std::optional<std::string> app_icon_png(const DesktopRoots& roots, const std::string& source_app, int limit);

/**
 * The data URL of the application's icon, or nullopt: answered from the cache under `data_dir` when it
 * holds the application, else looked up and recorded there (an empty file records a miss). Without a
 * data directory it looks up every time and records nothing.
 */
std::optional<std::string> app_icon(const DesktopRoots& roots, const Result<std::filesystem::path>& data_dir,
                                    const std::string& source_app);

struct InstalledApp {
  std::string name;
  std::string identifier;
  bool operator==(const InstalledApp&) const = default;
};

/**
 * Every entry with a name and a program, sorted by lower-cased name then identifier, with neighbours of
 * the same identifier (ASCII case ignored) listed once.
 */
std::vector<InstalledApp> installed_apps(const DesktopRoots& roots);

/** app_icon, installed_apps over the environment's directories. */
void register_desktop_entry_commands(commands::CommandTable& table);

}  // namespace vondo::os_integration
