// Per-user directories of the application, named after its identifier (the XDG base directories
// joined with "com.vondo.desktop"). Resolved from the environment on every call; nothing is created.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::shell {

inline constexpr std::string_view kAppIdentifier = "com.vondo.desktop";

/** HOME when set and not empty, else the password database's home; error "unknown path". */
Result<std::filesystem::path> user_home_dir();

Result<std::filesystem::path> app_config_dir();  // $XDG_CONFIG_HOME or ~/.config
Result<std::filesystem::path> app_data_dir();    // $XDG_DATA_HOME or ~/.local/share
Result<std::filesystem::path> app_cache_dir();   // $XDG_CACHE_HOME or ~/.cache

/**
 * The folder `XDG_DOWNLOAD_DIR="…"` names in the user-dirs file of the configuration base directory
 * ("$HOME/…" expanded, else an absolute path); nullopt without a readable file or such a line. Whether
 * the folder exists is not checked.
 */
std::optional<std::filesystem::path> user_dirs_download_dir();

}  // namespace vondo::shell
