// Small files the support page and the library touch: the support log saved to the user's Downloads
// folder under a strictly checked name, the computer's host name (it names this device's record), and
// the intent inbox that nothing fills on this platform.
//
// No state. Every function may run on any thread; the commands are synchronous and bounded (one write
// of at most 8 MiB, two small reads, one deletion).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::os_integration {

inline constexpr std::size_t kMaxDiagnosticLogBytes = 8'388'608;

/** "vondo-support-logs-….log" of at most 96 letters, digits, "-", "." and "_". */
bool is_diagnostic_log_name(std::string_view name);

/**
 * Writes the log (mode 0600, replacing a file of that name) into `downloads` and answers its canonical
 * path. Refuses a bad name, contents over 8 MiB or no Downloads folder before anything is written.
 */
Result<std::string> save_diagnostic_log(const std::optional<std::filesystem::path>& downloads,
                                        std::string_view filename, std::string_view contents);

/**
 * The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs file in the configuration directory
 * ("$HOME/…" expanded), else the environment's XDG_DOWNLOAD_DIR; nullopt when neither names a folder.
 */
std::optional<std::filesystem::path> download_dir();

/** The first file that can be read (the second only when the first cannot), trimmed; nullopt when blank. */
std::optional<std::string> computer_name(const std::filesystem::path& kernel_file,
                                         const std::filesystem::path& etc_file);

/** Deletes `file` (a bare "….json" name) from `inbox`; true when a file was deleted. */
bool acknowledge_intent_request(const Result<std::filesystem::path>& inbox, std::string_view file);

/**
 * save_diagnostic_log, computer_name, acknowledge_mac_intent_request, and take_pending_explorer_requests
 * (nothing on this platform makes explorer requests: always []).
 */
void register_support_file_commands(commands::CommandTable& table);

}  // namespace vondo::os_integration
