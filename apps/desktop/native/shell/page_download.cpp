/*
 * Saves what a page offers as a download without replacing a file or showing a half-written one.
 * An accepted download gets a PageDownload that its three signal handlers share: one picks the
 * folder and makes a staging folder in it, one notes the cause of a failure, and the last places
 * the file, cleans up, reports and frees the state. WebKit emits the finish signal after a failure
 * too, so the outcome is reported there alone. Staging inside the target folder keeps the final
 * move on one file system.
 */
#include "shell/page_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/log.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPageBlobPrefix = "blob:app://localhost/";
constexpr std::string_view kFallbackName = "download";
// Room is left for a variant suffix: 200 bytes plus " (9999)" make 207, under the 255 bytes that
// common Linux file systems allow.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 20;
/** Variants tried before giving up on a free name. */
constexpr int kMaxVariants = 10'000;
/** The staging folder inside the download folder; hidden, and private to the user. */
constexpr const char* kStagingPattern = ".vondo-saving-XXXXXX";
/** The file's name inside its staging folder; it gets its real name only when it is placed. */
constexpr const char* kStagedName = "download";

bool is_separator_or_control(gunichar c) { return c == '/' || c == '\\' || g_unichar_iscntrl(c); }

/** Cuts `text` to at most `bytes` bytes without splitting a character. */
std::string cut_utf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  const char* start = text.c_str();
  // The text is longer than the cut, so `end` points at a real byte. "aé" is 61 C3 A9: a cut at 2
  // lands on A9, steps back to C3 and gives "a".
  const char* end = start + bytes;
  // Step back to the start of the character that `end` falls in, unless it starts one.
  while (end > start && (static_cast<unsigned char>(*end) & 0xC0) == 0x80) --end;
  return std::string(start, end);
}

/** Splits at the last dot that is not the first character: "notes.txt" → "notes", ".txt". */
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // ".profile" counts as all stem, while "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Number 0 is the plain name; "notes.txt" with 2 gives "notes (2).txt".
std::string variant(const std::string& name, int number) {
  if (number == 0) return name;
  auto [stem, extension] = split_extension(name);
  return stem + " (" + std::to_string(number) + ")" + extension;
}

/** Moves without replacing; falls back to a hard link where the file system cannot rename so. */
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean the no-replace rename is not supported here; other errors, EEXIST among
  // them, are the caller's to judge.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A hard link also fails with EEXIST when the target is there, so the fallback keeps the
  // no-replace rule.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string uri_of(const fs::path& path) {
  GErrorSlot error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  return uri ? std::string(uri.get()) : std::string();
}

/** What the handlers of the context share; lives as long as the context. */
struct Handlers {
  std::function<std::string(WebKitWebView*)> window_of;
  std::function<void(const DownloadOutcome&)> done;
};

/** One download of a page, from its start to its end. */
struct PageDownload {
  Handlers* handlers = nullptr;
  // A reference of its own, so the download lives until this state is deleted.
  GObjectPtr<WebKitDownload> download;
  std::string window;
  fs::path folder;
  fs::path staging;
  std::string name;
  // Empty means no failure so far; the first cause set here is kept.
  std::string error;

  void remove_staging() const {
    if (staging.empty()) return;
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<PageDownload*>(data);
  state->name = safe_download_name(suggested ? suggested : "");
  auto folder = download_folder();
  if (!folder.ok()) {
    // Set before the cancel, whose own "failed" signal would otherwise supply a vaguer text.
    state->error = "no download folder: " + folder.message();
    webkit_download_cancel(download);
    return TRUE;
  }
  state->folder = *folder;
  // mkdtemp writes the chosen letters over the X's, so the pattern must be a writable string and
  // holds the real path afterwards.
  std::string pattern = (*folder / kStagingPattern).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state->error = "cannot make a staging folder in " + folder->string() + ": " + std::strerror(errno);
    webkit_download_cancel(download);
    return TRUE;
  }
  state->staging = pattern;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri_of(state->staging / kStagedName).c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* state = static_cast<PageDownload*>(data);
  if (state->error.empty()) state->error = error && error->message ? error->message : "the download failed";
}

void on_finished(WebKitDownload* download, gpointer data) {
  std::unique_ptr<PageDownload> state(static_cast<PageDownload*>(data));
  // The state these handlers point to is freed when this function returns.
  g_signal_handlers_disconnect_by_data(download, data);
  DownloadOutcome outcome{state->window, std::nullopt, state->error};
  if (outcome.error.empty()) {
    auto placed = place_download(state->staging / kStagedName, state->folder, state->name);
    if (placed.ok()) {
      outcome.saved = *placed;
    } else {
      outcome.error = placed.message();
    }
  }
  // Runs on both paths: after a success the folder is empty, after a failure it may hold a partial
  // file.
  state->remove_staging();
  if (outcome.saved) {
    log("shell", "page download from window=" + outcome.window + " saved as " + outcome.saved->filename().string());
  } else {
    log("shell", "page download from window=" + outcome.window + " failed: " + outcome.error);
  }
  if (state->handlers->done) state->handlers->done(outcome);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string window = view && handlers->window_of ? handlers->window_of(view) : std::string();
  // A refused download gets no state and no handlers, so `done` is not called for it.
  if (window.empty() || !uri || !is_page_download_address(uri)) {
    log("shell",
        "refused a download that no page of ours started" + (window.empty() ? std::string() : " in window=" + window));
    webkit_download_cancel(download);
    return;
  }
  auto* state = new PageDownload{
      handlers, GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download))), window, {}, {}, {}, {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

bool is_page_download_address(std::string_view uri) {
  // The bare prefix names no blob, so something must follow it.
  return uri.starts_with(kPageBlobPrefix) && uri.size() > kPageBlobPrefix.size();
}

std::string safe_download_name(std::string_view suggested) {
  GCharPtr valid(g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size())));
  std::string cleaned;
  bool in_run = false;
  for (const char* at = valid.get(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (is_separator_or_control(c)) {
      // "../a//b.txt" becomes "..-a-b.txt" here, and "-a-b.txt" once the leading dots are dropped.
      if (!in_run) cleaned += '-';
      in_run = true;
      continue;
    }
    in_run = false;
    cleaned.append(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
  }
  const auto first = cleaned.find_first_not_of(". ");
  cleaned = first == std::string::npos ? std::string() : cleaned.substr(first);
  while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '.')) cleaned.pop_back();
  if (cleaned.empty()) return std::string(kFallbackName);
  if (cleaned.size() <= kMaxNameBytes) return cleaned;
  auto [stem, extension] = split_extension(cleaned);
  // An extension this long would take too much from the stem, so the name is cut as a whole.
  if (extension.size() > kMaxExtensionBytes) return cut_utf8(cleaned, kMaxNameBytes);
  // With ".txt" the stem gets 196 bytes, so the whole stays within 200.
  return cut_utf8(stem, kMaxNameBytes - extension.size()) + extension;
}

Result<fs::path> download_folder() {
  fs::path folder;
  if (auto configured = user_dirs_download_dir()) {
    folder = *configured;
  } else {
    auto home = user_home_dir();
    if (!home.ok()) return home.error();
    folder = *home / "Downloads";
  }
  std::error_code error;
  if (fs::is_directory(folder, error)) return folder;
  // create_directories answers false without an error when it made nothing, which is a failure
  // here because the path is no folder.
  if (!fs::create_directories(folder, error) || error) {
    return fail("cannot create " + folder.string() + ": " + (error ? error.message() : "it is not a folder"));
  }
  // Only a folder made just now is narrowed; an existing one keeps its mode, and a failure here is
  // ignored.
  fs::permissions(folder, fs::perms::owner_all, error);
  return folder;
}

Result<fs::path> place_download(const fs::path& staged, const fs::path& folder, const std::string& name) {
  // Done before the move, so the file never stands under its final name with wider rights.
  if (::chmod(staged.c_str(), S_IRUSR | S_IWUSR) != 0) {
    return fail("cannot make " + staged.string() + " private: " + std::strerror(errno));
  }
  for (int number = 0; number < kMaxVariants; ++number) {
    const fs::path target = folder / variant(name, number);
    const int error = move_no_replace(staged, target);
    if (error == 0) return target;
    // Only a taken name is worth trying the next number for.
    if (error != EEXIST) return fail("cannot save " + target.string() + ": " + std::strerror(error));
  }
  return fail("no free name for " + name + " in " + folder.string());
}

void handle_page_downloads(WebKitWebContext* context, std::function<std::string(WebKitWebView*)> window_of,
                           std::function<void(const DownloadOutcome&)> done) {
  auto* handlers = new Handlers{std::move(window_of), std::move(done)};
  // The context owns the handlers and deletes them with itself. Call this once per context:
  // setting the key again deletes the earlier Handlers while its signal connection still points to
  // them.
  g_object_set_data_full(G_OBJECT(context), "vondo-page-downloads", handlers,
                         [](gpointer data) { delete static_cast<Handlers*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), handlers);
}

}  // namespace vondo::shell
