// The GNOME custom keybinding "Vondo paste strip", whose command runs this program with --strip: its
// notation of an accelerator ("<Control><Alt>v"), both ways; installing, reading back, keeping current and
// removing it with the `gsettings` tool (run directly, never through a shell); and whether to offer it.
//
// The conversions and text forms are pure. Everything that runs `gsettings` blocks until the tool ends:
// never on the event-loop thread. `installed` reads the last refresh's answer under its own lock; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::environment {
class Environment;
}

namespace vondo::gnome_shortcut {

inline constexpr const char* kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr const char* kStripKeybindingPath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vondo-paste-strip/";

/** Runs gsettings with `args`: its trimmed output, or "gsettings is not available: …", or its trimmed stderr. */
Result<std::string> gsettings(const std::vector<std::string>& args);

/** 'text' with backslashes doubled and single quotes escaped. */
std::string gvariant_string(std::string_view text);
/** The value of a printed GVariant string ('…' or "…", backslash escapes); none for anything else. */
std::optional<std::string> parse_gvariant_string(std::string_view output);
/** The paths of a printed string list ("@as []" gives none). */
std::vector<std::string> parse_path_list(std::string_view output);
/** "@as []" or "['a', 'b']". */
std::string format_path_list(const std::vector<std::string>& paths);

/** "<executable> --strip", the executable (APPIMAGE, else this program) single-quoted unless plain. */
Result<std::string> launch_command(const environment::Environment& env);

/** Writes the keybinding with `accelerator` and lists it once: the accelerator GNOME holds afterwards. */
Result<std::string> install(const std::string& accelerator);
/** Takes our path out of the list (the others keep their order) and resets the keybinding. */
Status remove();
/** Reads the keybinding back (rewriting a stale command) and remembers the answer for `installed`. */
std::optional<std::string> refresh();
/** GNOME on Wayland whose keybinding list may be written. */
bool supported(const environment::Environment& env);

/** "CmdOrCtrl+Alt+V" → "<Control><Alt>v"; none without a modifier or with a piece GNOME cannot write. */
std::optional<std::string> to_gnome_binding(std::string_view accelerator);

/** "<Primary><Shift>Page_Up" → "CmdOrCtrl+Shift+PageUp"; none without a tag, with an unknown tag or without a key. */
std::optional<std::string> from_gnome_binding(std::string_view binding);

/**
 * The accelerator of our installed GNOME keybinding as the last refresh found it, without running any tool;
 * none at every start and after a refresh that found none. Any thread.
 */
std::optional<std::string> installed();

}  // namespace vondo::gnome_shortcut
