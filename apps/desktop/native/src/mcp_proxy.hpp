// The stdio agent forwarder ("mcp"): the command-line role that links an agent to a running instance.
#pragma once

namespace vondo::mcp_proxy {

/** Claims the process when the first argument is "mcp"; true when it did. */
bool run_mcp_proxy(int argc, char** argv);

}  // namespace vondo::mcp_proxy
