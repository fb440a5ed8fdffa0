// Opening files the windows show (a file clip's file, a received file, a saved log or backup) with the
// desktop's default application, showing the folder that holds one, and asking whether one is still
// there. Opening hands the resolved path to the opener program as its only argument, started without a
// shell; an action that cannot be done answers false.
//
// A file that would run code when opened (a launcher, a program, a script) is a file a peer or a
// download can plant under a harmless name: preview_file and quick_look_file answer kNeedsConfirmation
// for it until the call carries `confirmed` true, which only the main window may send, once the user
// agreed there. reveal_file only shows the folder and needs no question.
//
// No state. `resolve_regular_file` and `inspect_file` may run on any thread (they touch the disk: keep
// them off the event-loop thread); `launch_regular_file` only starts a process.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vondo::commands {
class CommandTable;
}

namespace vondo::os_integration {

/** The desktop's opener, looked up on the search path unless it is an absolute path. */
struct Opener {
  std::string program = "xdg-open";
};

/** The answer of an opening command for a program or a launcher the user has not agreed to run. */
inline constexpr const char* kNeedsConfirmation = "needsConfirmation";

/** The canonical path when `path` names a regular file (links followed); nullopt otherwise. */
std::optional<std::filesystem::path> resolve_regular_file(const std::string& path);

/**
 * Whether the desktop's opener would run `resolved` (a resolved regular file) rather than show it: a
 * ".desktop" or ".AppImage" name (any case), any execute bit, or first bytes of a script ("#!"), an ELF
 * program, an AppImage or a desktop entry. A file that cannot be examined counts as one. Blocking.
 */
bool runs_code_when_opened(const std::filesystem::path& resolved);

/**
 * Starts the opener on `resolved`, or with `reveal` on the folder that holds it. True when the process
 * started; the opener is never waited for, and it is reaped by the system (it is started through an
 * intermediate child that exits at once).
 */
bool launch_regular_file(const std::filesystem::path& resolved, bool reveal, const Opener& opener);

/** The extension of the path text's last component, without the dot: "gz" for "archive.tar.gz". */
std::optional<std::string> path_extension(const std::string& path);

/** {exists, bytes, isFile, extension}, in that order. */
nlohmann::ordered_json inspect_file(const std::string& path);

/**
 * preview_file and quick_look_file ({path, confirmed?}: true, false or kNeedsConfirmation; `confirmed`
 * from a window other than `main` is refused with "Only the main window opens a program or a
 * launcher"), reveal_file ({path}: a boolean), inspect_file. The path is resolved and examined on the
 * blocking pool and the opener started from the event-loop thread.
 */
void register_file_action_commands(commands::CommandTable& table, const Opener& opener = {});

}  // namespace vondo::os_integration
