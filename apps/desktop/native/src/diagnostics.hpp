// The back end's two in-memory logs: the diagnostic log (tagged lines written by the back end and
// printed to standard error) and the support log (error lines sent over by the windows). Each keeps
// the newest 750 lines for the life of the process; nothing is written to disk here.
//
// Every function may be called from any thread and never fails for its caller.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vondo::commands {
class CommandTable;
}

namespace vondo::diagnostics {

inline constexpr std::size_t kMaxLines = 750;

/** "[vondo:" tag " " ms "] " text: the stored form of a diagnostic line. */
std::string format_line(std::string_view tag, std::uint64_t epoch_ms, std::string_view text);

/** Prints one diagnostic line to standard error and keeps it in the ring. */
void debug_line(std::string_view tag, std::string_view text);

/** Appends a front-end error line to the support log, unchanged. */
void record_support_line(std::string line);

/** Copies of the logs, oldest line first; empty when the ring's lock was poisoned. */
std::vector<std::string> diagnostic_log_lines();
std::vector<std::string> support_log_lines();

/** The payload of `p2p://diagnostic`: `event` plus the details' keys, in key order. */
nlohmann::json p2p_diagnostic_payload(std::string_view event, const nlohmann::json& details);

/** record_support_line, diagnostic_log_lines, support_log_lines. */
void register_commands(commands::CommandTable& table);

}  // namespace vondo::diagnostics
