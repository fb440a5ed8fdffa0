/*
 * Backs a few small commands: saving a diagnostic log to the downloads folder, reading the
 * computer's name, and deleting a handled request from the intent inbox. The functions take their
 * folders and files as parameters, and the handlers at the end supply the real locations. Names
 * that come from a caller are checked before they are joined to a folder, so each can only name an
 * entry directly inside it.
 */
#include "os_integration/support_files.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "commands.hpp"
#include "os_integration/text.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

constexpr std::string_view kLogPrefix = "vondo-support-logs-";
constexpr std::string_view kLogSuffix = ".log";
constexpr std::size_t kMaxLogName = 96;

// Replaces invalid UTF-8 bytes, since a Linux path may hold any bytes but the result goes into a
// JSON reply, which must be UTF-8. A path changed this way is for display and may no longer open
// the file.
std::string path_text(const fs::path& path) {
  shell::GCharPtr valid(g_utf8_make_valid(path.c_str(), -1));
  return valid.get();
}

}  // namespace

// With no slash among the allowed characters and a fixed prefix, the name cannot leave its folder
// or be "..". Prefix and suffix take 23 of the 96 bytes, leaving up to 73 between them;
// "vondo-support-logs-.log", with nothing between, also passes.
bool is_diagnostic_log_name(std::string_view name) {
  if (name.size() > kMaxLogName || !name.starts_with(kLogPrefix) || !name.ends_with(kLogSuffix)) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

Result<std::string> save_diagnostic_log(const std::optional<fs::path>& downloads, std::string_view filename,
                                        std::string_view contents) {
  if (!is_diagnostic_log_name(filename)) return fail("The diagnostic log filename is invalid.");
  if (contents.size() > kMaxDiagnosticLogBytes) return fail("The diagnostic log is too large to export.");
  if (!downloads) return fail("The Downloads folder is unavailable.");
  const fs::path file = *downloads / std::string(filename);
  // A true result here means the write failed.
  if (paths::write_private_file(file, contents)) return fail("Vondo could not save the diagnostic log.");
  std::error_code error;
  // Resolved after the write because canonical needs an existing file. If this step fails, the log
  // stays on disk although an error is returned.
  const fs::path resolved = fs::canonical(file, error);
  if (error) return fail("Vondo saved the log but could not resolve its location.");
  return path_text(resolved);
}

std::optional<fs::path> download_dir() {
  if (auto found = shell::user_dirs_download_dir(); found && fs::is_directory(*found)) return found;
  // Reached when the user-dirs entry is absent or names no existing directory; a relative value is
  // ignored.
  if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value && value[0] == '/' && fs::is_directory(value)) {
    return fs::path(value);
  }
  return std::nullopt;
}

std::optional<std::string> computer_name(const fs::path& kernel_file, const fs::path& etc_file) {
  auto readable = [](const fs::path& file) -> std::optional<std::string> {
    auto contents = paths::read_text_file(file);
    if (!contents || !g_utf8_validate(contents->data(), static_cast<gssize>(contents->size()), nullptr)) {
      return std::nullopt;
    }
    return contents;
  };
  // The second file is read only if the first is unreadable or not UTF-8. A first file that is
  // merely blank ends in nullopt.
  auto contents = readable(kernel_file);
  if (!contents) contents = readable(etc_file);
  if (!contents) return std::nullopt;
  std::string name = text::trim(*contents);
  if (name.empty()) return std::nullopt;
  return name;
}

bool acknowledge_intent_request(const Result<fs::path>& inbox, std::string_view file) {
  // The NUL test matters because unlink takes a C string: "a\0.json" ends in ".json", yet the call
  // would stop at the NUL and delete "a".
  if (file.size() < 5 || !file.ends_with(".json") || file.find('/') != std::string_view::npos ||
      file.find('\0') != std::string_view::npos) {
    return false;
  }
  if (!inbox.ok()) return false;
  // Removes the entry itself, not a link's target. Acknowledging the same file twice gives true,
  // then false.
  return ::unlink((*inbox / std::string(file)).c_str()) == 0;
}

void register_support_file_commands(commands::CommandTable& table) {
  table.add("save_diagnostic_log", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto filename = commands::arg<std::string>(c, "filename");
    if (!filename.ok()) return filename.error();
    auto contents = commands::arg<std::string>(c, "contents");
    if (!contents.ok()) return contents.error();
    auto saved = save_diagnostic_log(download_dir(), *filename, *contents);
    if (!saved.ok()) return saved.error();
    return Reply(nlohmann::json(*saved));
  });
  table.add("computer_name", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    auto name = computer_name("/proc/sys/kernel/hostname", "/etc/hostname");
    return Reply(name ? nlohmann::json(*name) : nlohmann::json(nullptr));
  });
  table.add("acknowledge_mac_intent_request", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto file = commands::arg<std::string>(c, "file");
    if (!file.ok()) return file.error();
    auto data = shell::app_data_dir();
    // A missing data directory travels on as the error in `inbox`, so the command answers false
    // instead of failing.
    const Result<fs::path> inbox =
        data.ok() ? Result<fs::path>(*data / "intent-inbox") : Result<fs::path>(data.error());
    return Reply(nlohmann::json(acknowledge_intent_request(inbox, *file)));
  });
  // Always answers an empty list, so callers need no special case here.
  table.add("take_pending_explorer_requests", Mode::Inline,
            [](CommandContext&) -> Result<Reply> { return Reply(nlohmann::json::array()); });
}

}  // namespace vondo::os_integration
