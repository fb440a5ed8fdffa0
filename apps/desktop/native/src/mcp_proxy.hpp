// The command-line roles that talk to a running instance: the stdio agent forwarder ("mcp") and the
// paste-strip toggle ("--strip").
#pragma once

namespace vondo::mcp_proxy {

/** Claims the process when the first argument is "mcp"; true when it did. */
bool run_mcp_proxy(int argc, char** argv);

/**
 * When the first argument is "--strip", asks the running instance through the local endpoint to toggle
 * the strip; true only when it answered successfully.
 */
bool run_strip_toggle(int argc, char** argv);

}  // namespace vondo::mcp_proxy
