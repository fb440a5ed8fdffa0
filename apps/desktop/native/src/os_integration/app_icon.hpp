// The application's own icon in the desktop's icon theme: the name every window, notification and the menu
// entry use, and whether an installed program finds it there. No state; any thread.
#pragma once

#include <string>

namespace vondo::environment {
class Environment;
}

namespace vondo::os_integration {

/** The icon's name in the hicolor theme: the application id, as the package installs it. */
inline constexpr const char* kAppIconName = "com.vondo.desktop";

/**
 * Whether the hicolor theme holds `name` (its scalable SVG or its 48-pixel PNG) under one of the data
 * directories: XDG_DATA_HOME (else HOME/.local/share), then each entry of XDG_DATA_DIRS (else
 * /usr/local/share:/usr/share). A source checkout's program, which has none, draws its own window icon.
 */
bool app_icon_installed(const environment::Environment& env, const std::string& name);

}  // namespace vondo::os_integration
