// Small answers about the desktop session the capability report shows as they are.
//
// Each reads the environment anew at each call; any thread.
#pragma once

#include <optional>
#include <string>

namespace vondo::environment {
class Environment;
}

namespace vondo::native::linux {

/**
 * XDG_SESSION_TYPE as it stands when it is not blank; else "wayland" when WAYLAND_DISPLAY is present, "x11"
 * when DISPLAY is; else none. Values that are not UTF-8 count as absent.
 */
std::optional<std::string> session_type(const environment::Environment& env);
std::optional<std::string> session_type();

/** XDG_CURRENT_DESKTOP (a colon-separated list stays whole), else DESKTOP_SESSION, trimmed; none when blank. */
std::optional<std::string> desktop_name(const environment::Environment& env);
std::optional<std::string> desktop_name();

}  // namespace vondo::native::linux

namespace vondo::native::linux {

/** The text without Unicode white space at either end; the text unchanged when it is not UTF-8. */
std::string trim_white_space(const std::string& text);

}  // namespace vondo::native::linux
