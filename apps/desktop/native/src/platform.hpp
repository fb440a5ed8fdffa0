// Commands that stand for features of other desktop platforms (accessibility permission, handoff, the
// notch, caption regions, spotlight, …), answered here with the fixed reply the windows expect on Linux,
// and the polkit check a window asks for before it reveals a concealed clip.
//
// No state. The reveal check blocks on a child process: it runs on the blocking pool.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vondo::commands {
class CommandTable;
}

namespace vondo::platform {

/** The fixed-reply commands, publish_handoff, and authenticate_sensitive. */
void register_commands(commands::CommandTable& table);

/** "pid,start-time,uid" of a process for polkit, read from <proc_root>/<pid>/stat and status. */
std::optional<std::string> polkit_subject(const std::string& proc_root, pid_t pid);

/**
 * The reveal check's program: the system's pkcheck, or nothing when it is missing. In a test build an
 * absolute path in VONDO_PKCHECK comes first (a missing file there means no program); elsewhere the
 * variable is ignored.
 */
std::optional<std::string> pkcheck_program(bool test_build);

/** Asks polkit whether this process may reveal a concealed clip; blocks until pkcheck ends. */
bool authenticate_sensitive_blocking();

}  // namespace vondo::platform
