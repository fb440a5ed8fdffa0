// Commands that stand for features of other desktop platforms (accessibility permission, handoff, the
// notch, caption regions, spotlight, …), answered here with the fixed reply the windows expect on Linux,
// and the polkit check a window asks for before it reveals a concealed clip.
//
// No state. The reveal check and the question whether polkit knows its action block on a child process:
// they run on the blocking pool.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vondo::commands {
class CommandTable;
}

namespace vondo::platform {

/** The fixed-reply commands, publish_handoff, authenticate_sensitive and sensitive_auth_unavailable. */
void register_commands(commands::CommandTable& table);

/** "pid,start-time,uid" of a process for polkit, read from <proc_root>/<pid>/stat and status. */
std::optional<std::string> polkit_subject(const std::string& proc_root, pid_t pid);

/**
 * The reveal check's program: the system's pkcheck, or nothing when it is missing. In a test build an
 * absolute path in VONDO_PKCHECK comes first (a missing file there means no program); elsewhere the
 * variable is ignored.
 */
std::optional<std::string> pkcheck_program(bool test_build);

/** The same for pkaction, with VONDO_PKACTION as the test build's variable. */
std::optional<std::string> pkaction_program(bool test_build);

/** Asks polkit whether this process may reveal a concealed clip; blocks until pkcheck ends. */
bool authenticate_sensitive_blocking();

/**
 * Why a reveal cannot be authorised here, or nothing when it can be asked: polkit must know the reveal
 * action, which only the installed package's policy file defines (a source checkout has none). Asks
 * `pkaction --action-id`; a missing pkaction counts as a missing action. Blocks until pkaction ends: the
 * blocking pool only, never the event-loop thread.
 */
std::optional<std::string> reveal_unavailable_blocking();

}  // namespace vondo::platform
