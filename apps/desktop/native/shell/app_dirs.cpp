/*
 * Resolves the user's home, the application's own directories and the download folder from the
 * environment, the password database and the user-dirs file. The directory getters share one rule,
 * and a missing home is an error only when a fallback needs it.
 */
#include "shell/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

Result<fs::path> base_dir(const char* variable, const char* fallback_under_home) {
  // An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return fs::path(value) / kAppIdentifier;
  }
  auto home = user_home_dir();
  if (!home.ok()) return home.error();
  return *home / fallback_under_home / kAppIdentifier;
}

}  // namespace

Result<fs::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null `found` means no entry for this user. The entry's strings lie in
  // `buffer`, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return fail("unknown path");
}

Result<fs::path> app_config_dir() { return base_dir("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> app_data_dir() { return base_dir("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> app_cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> user_dirs_download_dir() {
  auto home = user_home_dir();
  auto config = app_config_dir();
  if (!home.ok() || !config.ok()) return std::nullopt;
  // The parent step removes the application's identifier, since the file lies in the base
  // directory itself.
  std::ifstream in(config->parent_path() / "user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  for (std::string text; std::getline(in, text);) {
    std::string_view line = text;
    // The length test refuses a line that ends at the opening quote, where the length computed
    // below would wrap around.
    if (!line.starts_with(kKey) || !line.ends_with('"') || line.size() <= kKey.size()) continue;
    std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // "$HOME/Downloads" leaves "/Downloads"; without relative_path the join would discard the home
    // directory, as the right side is absolute.
    if (value.starts_with("$HOME")) return *home / fs::path(std::string(value.substr(5))).relative_path();
    if (value.starts_with('/')) return fs::path(std::string(value));
  }
  return std::nullopt;
}

}  // namespace vondo::shell
