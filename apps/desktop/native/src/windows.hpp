// The application's windows as the features reach them: bringing the main window forward or sending it
// away, the navigation events that open the library, the settings or a new clip there, and each window's
// presentation flag ("vondo://presented"), sent only when it changes.
//
// Below every feature and above the shell: it knows the window labels and the events, nothing of the
// features that call it. `Presentation` is this module's part of the managed state, created by assembly
// and outliving every window; the strip and the toast set their own flags in it.
//
// Threads: the helpers are called on the event-loop thread (commands, second launch, the close button);
// each GTK request they make is posted to the main loop, so a call from another thread is safe too.
// `window_presented` and the flags may be read from any thread. Nothing here fails: a missing window is
// skipped.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/application.hpp"
#include "shell/guarded.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::windows {

/** Which windows are presented, and the flag each window was last told. */
struct Presentation {
  std::atomic<bool> strip_visible{false};
  std::atomic<bool> toast_presented{false};
  /** The last "vondo://presented" value sent to each window label. */
  Guarded<std::map<std::string, bool>> last_sent;
  /**
   * Called on the presenting thread each time a window becomes presented (assembly has the realtime
   * guard watch closely then). Set before the first window is presented and never changed after.
   */
  std::function<void()> on_presented;
};

/** Where the main window should open the library. */
struct LibraryTarget {
  std::optional<std::string> collection_id;
  std::optional<bool> search;
  std::optional<bool> stack;
  /** {collectionId, search, stack}, absent values as null. */
  nlohmann::ordered_json to_json() const;
};

/** Unminimises, shows, focuses and raises the main window; "navigate://window-shown" when it was hidden. */
void open_main_window(shell::Application& app, Presentation& presentation);
void hide_main_window(shell::Application& app, Presentation& presentation);
/** The main window, then "navigate://library" with the target. */
void open_library(shell::Application& app, Presentation& presentation, const LibraryTarget& target);
/** The main window, then "navigate://settings". */
void open_settings(shell::Application& app, Presentation& presentation);
/** The main window, then "hotkey://create-clip". */
void open_new_clip(shell::Application& app, Presentation& presentation);

/** Sends "vondo://presented" to the window when its flag changes; `on_presented` hears each presentation. */
void set_window_presented(shell::Application& app, Presentation& presentation, const std::string& label,
                          bool presented);

/** The strip's and the toast's own flags; any other window: shown and not minimised. */
bool window_presented(shell::Application& app, const Presentation& presentation, const std::string& label);

/** quit_app, open_main_window, open_new_clip, open_settings, open_library, window_presented. */
void register_commands(commands::CommandTable& table, Presentation& presentation);

}  // namespace vondo::windows
