// The relay service's address for the main page. A test run points it at a loopback double with
// VONDO_RELAY_URL: only "ws://127.0.0.1:PORT" with an optional path of plain characters is taken
// (anything else is ignored), and the main window's policy then admits that port's ws:// and http://
// origins and nothing more. The variable is read when asked, so the command and the policy agree.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vondo::manifest {

/** `value` when it is "ws://127.0.0.1:PORT" (port 1 to 65535, no leading zero) and an optional path. */
std::optional<std::string> loopback_relay_address(std::string_view value);

/** The address VONDO_RELAY_URL names when it is a loopback relay address, else nullopt. */
std::optional<std::string> relay_test_address();

/** The ws:// and http:// origins of the test relay address; empty without one. */
std::vector<std::string> relay_test_origins();

/** The relay address the main page starts from: the test address, else the built-in default. */
std::string relay_address();

}  // namespace vondo::manifest
