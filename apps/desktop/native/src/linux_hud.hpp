// The HUD helper: a child process of our own executable that shows one alert as a small GTK popup at
// the top or bottom centre of the primary monitor, and exits when it times out or is closed. The parent
// starts it with one payload on its standard input; a new alert kills the previous helper first, so
// at most one popup is on screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vondo::linux_hud {

/** The helper's input: {primary, secondary, kind, timeoutMs, position}. */
struct Payload {
  std::string primary;
  std::optional<std::string> secondary;
  std::string kind;
  std::uint64_t timeout_ms = 0;
  bool at_top = true;
};

/** The payload, or nothing when the text is not one (bad JSON, missing or mistyped keys, unknown position). */
std::optional<Payload> parse_payload(std::string_view text);

/** Where the popup goes on a work area (logical px): centred, 12 px inside the top or the bottom edge. */
struct Placement {
  int x = 0;
  int y = 0;
};
Placement popup_position(int work_x, int work_y, int work_width, int work_height, int width, int height, bool at_top);

/** DISPLAY is set to a non-empty value. An empty DISPLAY counts as none. */
bool display_available();

/**
 * Starts the helper (this executable, "--linux-hud-helper", GDK_BACKEND=x11, LIBGL_ALWAYS_SOFTWARE=1,
 * standard output discarded) and writes `payload_json` to it, after ending the previous helper. False
 * when there is no display or no executable path, or the start or the write failed (the caller then
 * uses the toast window). Any thread; one helper start at a time.
 */
bool show_global(const std::string& payload_json);

/** Claims the process when the first argument is "--linux-hud-helper": shows the popup and exits. */
bool run_if_requested(int argc, char** argv);

}  // namespace vondo::linux_hud
