// The back end's private files: the program home `~/.vondo` with the library database `clips.db`, the
// blob store beside it and the local endpoint's state files. Files that hold a secret, a token or a port
// are written 0600 inside 0700 directories.
//
// No shared state; every function may run on any thread at the same time as the others.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "shell/result.hpp"

namespace vondo::paths {

/** ~/.vondo, or "unknown path" when there is no home directory. Creates nothing. */
Result<std::filesystem::path> vondo_home_dir();

/** ~/.vondo/clips.db, or "unknown path". Creates nothing. */
Result<std::filesystem::path> vondo_database_path();

/** The whole file as bytes; nullopt when it cannot be opened or read. */
std::optional<std::string> read_text_file(const std::filesystem::path& file);

/** Creates the directory and its missing parents, then sets the directory's own mode to 0700. */
std::error_code create_private_dir(const std::filesystem::path& dir);

/**
 * Writes the whole file with mode 0600, replacing what was there: the bytes go to a temporary file in
 * the same folder, are synced, and the temporary file is renamed over `file` (the folder synced after).
 * A crash leaves the old file or the new one, never a torn one; a failed write leaves the old file and
 * no temporary file. `file` names the file itself: a symbolic link there is replaced, not followed.
 */
std::error_code write_private_file(const std::filesystem::path& file, std::span<const unsigned char> bytes);
std::error_code write_private_file(const std::filesystem::path& file, std::string_view text);

/**
 * Makes sure ~/.vondo exists with mode 0700 and carries a database of the earlier layout
 * (`vondo.db` in the application configuration directory) over once, when `clips.db` does not exist.
 * Gives the database path, or "unknown path", "Unable to create database directory: …",
 * "Unable to migrate desktop database: …", or the configuration directory's own error.
 */
Result<std::filesystem::path> prepare_vondo_database_path();
Result<std::filesystem::path> prepare_vondo_database_path(const Result<std::filesystem::path>& config_dir);

}  // namespace vondo::paths
