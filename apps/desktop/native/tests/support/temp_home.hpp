// A throw-away HOME (and XDG directories) for tests that touch the user's files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vondo::testing {

// Points HOME and three XDG variables of the whole process at a fresh directory, then on
// destruction restores the old values and deletes the directory, so overlapping instances must end
// in reverse order.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/vondo-home-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Saving has to precede the setenv calls, or the destructor would restore the temporary paths.
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("XDG_DATA_HOME");
    save("XDG_CACHE_HOME");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    // Without owner write and search permission on the root, remove_all could not delete its
    // entries.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable becomes nullopt, distinct from an empty string, so the destructor unsets
    // it again.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vondo::testing
