// Start at login. Outside a sandbox our own start-at-login entry writer keeps an XDG autostart entry,
// "vondo.desktop" under $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), that starts the program
// (the AppImage when APPIMAGE is set) with no arguments; start at login is on while that file is there.
// Inside a sandbox (FLATPAK_ID or SNAP present, read at every call) the Background portal is asked and its
// answer kept in `portal_autostart` for the rest of the run.
//
// Nothing fails towards the caller: a change that cannot be made answers the state actually in force.
// Nothing is logged or emitted. Entry functions touch only the disk; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/guarded.hpp"
#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::environment {
class Environment;
}

namespace vondo::os_integration {

/** The entry's path from the environment; none without XDG_CONFIG_HOME (absolute) or HOME. */
std::optional<std::filesystem::path> autostart_entry_path(const environment::Environment& env);

/** The program the entry starts: APPIMAGE when set, else the running executable. */
Result<std::string> autostart_program(const environment::Environment& env);

/** The entry's text; fails for a program path holding a line break. */
Result<std::string> autostart_entry_text(const std::string& program);

/** Writes the entry (replacing any), creating its directory. */
Status write_autostart_entry(const std::filesystem::path& entry, const std::string& program);
/** Removes the entry; success when none is there. */
Status remove_autostart_entry(const std::filesystem::path& entry);
/** Whether the entry is there; an error when that cannot be found out. */
Result<bool> autostart_entry_present(const std::filesystem::path& entry);

/** get_autostart: the stored portal answer when sandboxed and one is stored, else whether the entry is there. */
bool get_autostart(const environment::Environment& env, Guarded<std::optional<bool>>& portal_autostart);

/** set_autostart: the state in force afterwards. Blocks on the portal when sandboxed. */
bool set_autostart(const environment::Environment& env, Guarded<std::optional<bool>>& portal_autostart, bool enabled);

/** get_autostart, set_autostart. */
void register_autostart_commands(commands::CommandTable& table, Guarded<std::optional<bool>>& portal_autostart);

}  // namespace vondo::os_integration
