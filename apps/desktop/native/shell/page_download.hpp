// Files the pages save (a text export of clips, saved searches, snippets): a page starts a download of
// one of its own blob addresses; it is written into a private staging folder inside the user's download
// folder, made readable by the user alone (everything a page saves comes from the library), and then
// moved beside the user's other downloads under the page's suggested name, made safe, or the first free
// variant of it ("name (1).txt", ...). An existing file is never overwritten. Downloads of any other
// address are cancelled.
//
// Main thread only (WebKit's signals arrive there). The helpers below it touch only the file system and
// may run anywhere.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::shell {

/** Whether a download's address is one the pages may save: a blob of the application's own origin. */
bool is_page_download_address(std::string_view uri);

/**
 * The page's suggested name made safe for one file in the download folder: valid UTF-8, no path
 * separators or control characters (each run becomes "-"), no leading dots or spaces, no trailing spaces
 * or dots, at most 200 bytes with the extension kept; "download" when nothing is left.
 */
std::string safe_download_name(std::string_view suggested);

/**
 * The user's download folder: the user-dirs setting when it names one, else "Downloads" in the home
 * folder. Created (mode 0700) when missing.
 */
Result<std::filesystem::path> download_folder();

/**
 * Moves `staged` into `folder` as `name`, or the first of "stem (1).ext", "stem (2).ext", ... that is
 * free, without ever replacing a file; gives the file mode 0600 first. Answers the path it took.
 */
Result<std::filesystem::path> place_download(const std::filesystem::path& staged, const std::filesystem::path& folder,
                                             const std::string& name);

/** What became of a page's download: the saved path, or the reason it failed. */
struct DownloadOutcome {
  std::string window;  // the label of the page's window, when known
  std::optional<std::filesystem::path> saved;
  std::string error;
};

/**
 * Handles every download of `context` as above. `window_of` names the window of a web view (empty when
 * it is none of ours: the download is cancelled); `done` hears each outcome. Both are called on the main
 * thread and must outlive the context's downloads.
 */
void handle_page_downloads(WebKitWebContext* context, std::function<std::string(WebKitWebView*)> window_of,
                           std::function<void(const DownloadOutcome&)> done);

}  // namespace vondo::shell
