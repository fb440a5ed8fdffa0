// The native file chooser: the desktop's FileChooser portal when the session bus has one, else a GTK
// file dialog. Either is shown from the event loop without a nested loop, so every window and command
// keeps answering while the user chooses; nothing waits on a worker thread unless the caller does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vondo::shell {

struct ChooserRequest {
  std::string title = "Choose files";
  /** Folders instead of files. */
  bool directory = false;
  bool multiple = false;
  /** Where the chooser opens, when it exists. */
  std::optional<std::string> current_folder;
  /** The portal's well-known name; the default in the program, a test's mock otherwise. */
  std::string portal_name = "org.freedesktop.portal.Desktop";
};

using ChooserDone = std::function<void(std::vector<std::string>)>;

/**
 * Shows the chooser and calls `done` once, on the main thread, with the chosen local paths (empty when
 * the user cancels, or when neither the portal nor the dialog can be shown). Any thread.
 */
void choose_files(ChooserRequest request, ChooserDone done);

/**
 * The same for a thread of the blocking pool, which it holds until the user answers. Never on the main
 * thread (it would wait for itself) nor on the asynchronous pool.
 */
std::vector<std::string> choose_files_and_wait(ChooserRequest request);

}  // namespace vondo::shell
