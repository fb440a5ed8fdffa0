// The drag-out cache: a clip is dragged out of a window as a file. A file clip is dragged as the file it
// names (never copied); a picture clip is first written into a folder of its own under the per-user
// drag cache ("drag-exports" in the application cache directory), which goes 60 seconds after its drag
// ended, or at the next start. Each preparation answers the file to drag and the picture to show under
// the pointer.
//
// The picture a window hands over is outside data: its data URL is measured before it is decoded, its
// base64 read strictly, its bytes proved a picture by the picture guard (never re-encoded), and its
// suggested name made safe for every file system a drop may land on.
//
// No state in memory. Every function may run on any thread; the ones that touch the disk belong on the
// blocking pool. `app_cache` is the application cache directory, or the reason there is none.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/task_runner.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::shell {
class Application;
}

namespace vondo::os_integration {

using CacheRoot = Result<std::filesystem::path>;

inline constexpr std::string_view kDragIconName = "vondo-drag.png";
inline constexpr std::string_view kFallbackDragName = "Vondo image.png";
/** The longest data-URL payload read: four thirds of 100 MiB, plus padding. */
inline constexpr std::size_t kMaxDragImageText = 139'810'141;
inline constexpr std::size_t kMaxDragImageBytes = 104'857'600;
inline constexpr std::chrono::seconds kDragExportLifetime{60};

/** "drag-exports" under `app_cache`, created and set to 0700 on every call. */
Result<std::filesystem::path> drag_cache_dir(const CacheRoot& app_cache);

/**
 * A file name any desktop accepts: path and reserved characters become "-", blank and reserved device
 * names become "Vondo image.png", and long names are cut to 96 UTF-16 units keeping a short extension.
 */
std::string safe_drag_file_name(std::string_view name);

/** {path, icon}: the file's canonical path and the drag icon (written when missing). */
Result<nlohmann::ordered_json> prepare_drag_file_blocking(const CacheRoot& app_cache, const std::string& path);

/** {path, icon}: both the new export file that holds the data URL's picture. */
Result<nlohmann::ordered_json> prepare_drag_image_blocking(const CacheRoot& app_cache, std::string_view data_url,
                                                           std::string_view file_name);

/**
 * The resolved path of a picture export that may be cleaned up: a regular file inside the drag cache and
 * not directly in it (so the cache itself, an export folder, the drag icon and anything outside are
 * refused).
 */
Result<std::filesystem::path> drag_export_to_clean(const CacheRoot& app_cache, const std::string& path);

/**
 * After `delay`, on `runner`: deletes the file, then its folder when that is empty. When the runner stops
 * first (a quit) the file goes at once, so nothing of the drag outlives the run. Fails when the runner
 * refuses the work; the file is then deleted at once.
 */
Status delete_drag_export_later(shell::TaskRunner& runner, const std::filesystem::path& resolved,
                                std::chrono::milliseconds delay);

/** Removes every folder (an export) directly in the drag cache; plain files such as the icon stay. */
void sweep_drag_exports(const CacheRoot& app_cache);

/** The built-in drag icon: a 128 × 128 PNG with an alpha channel. */
const std::vector<unsigned char>& drag_icon_png();

/**
 * The file a file clip of the library names (an absolute path, not yet resolved), or why there is none.
 * Blocking: called on the blocking pool.
 */
using ClipFileLookup = std::function<Result<std::string>(shell::Application& app, const std::string& clip_id)>;

/**
 * prepare_drag_file, prepare_drag_image, schedule_drag_export_cleanup over the shell's cache directory.
 * prepare_drag_file drags only what the back end can vouch for: the file of a file clip, named by its
 * `clipId` and looked up with `clip_files` (the page never names that file), or a picture export of the
 * drag cache given by its absolute `path`. Without `clip_files` every clip is refused. The delayed deletes
 * of schedule_drag_export_cleanup run on `cleanups`, which must outlive the table.
 */
void register_drag_out_commands(commands::CommandTable& table, shell::TaskRunner& cleanups,
                                ClipFileLookup clip_files = {});

}  // namespace vondo::os_integration
