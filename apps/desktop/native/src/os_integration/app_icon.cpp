/*
 * Probes the file system for an installed icon by building a list of data directories from the
 * environment and trying each in turn until the first hit.
 */
#include "os_integration/app_icon.hpp"

#include <filesystem>
#include <sstream>
#include <vector>

#include "environment.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> data_dirs(const environment::Environment& env) {
  std::vector<fs::path> dirs;
  // A relative XDG_DATA_HOME counts as unset, so HOME decides instead; relative entries of
  // XDG_DATA_DIRS are dropped in the same way below.
  if (auto home = env.text("XDG_DATA_HOME"); home && !home->empty() && (*home)[0] == '/') {
    dirs.emplace_back(*home);
  } else if (auto user = env.text("HOME"); user && !user->empty()) {
    dirs.push_back(fs::path(*user) / ".local" / "share");
  }
  std::string list = env.text("XDG_DATA_DIRS").value_or("");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  std::istringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (!entry.empty() && entry[0] == '/') dirs.emplace_back(entry);
  }
  return dirs;
}

}  // namespace

bool app_icon_installed(const environment::Environment& env, const std::string& name) {
  for (const auto& dir : data_dirs(env)) {
    const fs::path theme = dir / "icons" / "hicolor";
    std::error_code error;
    // The error code is never read: a missing or unreadable directory simply counts as no icon
    // there.
    if (fs::is_regular_file(theme / "scalable" / "apps" / (name + ".svg"), error) ||
        fs::is_regular_file(theme / "48x48" / "apps" / (name + ".png"), error)) {
      return true;
    }
  }
  return false;
}

}  // namespace vondo::os_integration
