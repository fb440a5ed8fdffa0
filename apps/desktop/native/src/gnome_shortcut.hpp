// The GNOME custom keybinding's notation of an accelerator ("<Control><Alt>v"), both ways. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vondo::gnome_shortcut {

/** "CmdOrCtrl+Alt+V" → "<Control><Alt>v"; none without a modifier or with a piece GNOME cannot write. */
std::optional<std::string> to_gnome_binding(std::string_view accelerator);

/** "<Primary><Shift>Page_Up" → "CmdOrCtrl+Shift+PageUp"; none without a tag, with an unknown tag or without a key. */
std::optional<std::string> from_gnome_binding(std::string_view binding);

}  // namespace vondo::gnome_shortcut
