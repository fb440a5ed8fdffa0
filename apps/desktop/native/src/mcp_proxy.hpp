// The command-line roles that speak to the running application through its local endpoint:
//   `vondo mcp [--agent ID]`  the agent forwarder: an AI agent's local stdio server. Each JSON-RPC line of
//                             standard input goes to the application as `mcp.message`, each answer comes
//                             back as one line of standard output; end of input sends `mcp.close`. When
//                             the application is unreachable the forwarder starts it (with
//                             "--started-by-agent"), unless mcp-state.json says it does not serve agents.
//   `bridge_call`             one request line and one reply line on a fresh loopback connection, for the
//                             forwarder and the "--strip" role alike.
//
// The endpoint is found through ~/.vondo/cli.json (port and token); the address is always 127.0.0.1.
// Nothing here keeps state between calls; every function may run on any thread. The forwarder itself is
// one thread that handles one message at a time.
#pragma once

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vondo::mcp_proxy {

using Json = nlohmann::json;
using std::chrono::milliseconds;

inline constexpr milliseconds kConnectLimit{800};
inline constexpr milliseconds kWriteLimit{10'000};
inline constexpr milliseconds kMessageLimit{130'000};
inline constexpr milliseconds kCloseLimit{2'000};
inline constexpr milliseconds kStatusLimit{5'000};
inline constexpr milliseconds kStripLimit{5'000};
inline constexpr milliseconds kStartPollEvery{300};
inline constexpr milliseconds kStartLimit{45'000};

inline constexpr const char* kTooLarge =
    "Vondo stopped taking the request partway, which it does to one larger than it accepts. Send less at once.";
inline constexpr const char* kTooSlow = "Vondo took too long to answer.";
inline constexpr const char* kUnreadable = "Vondo gave an answer that could not be read.";
inline constexpr const char* kCannotServe = "This version of Vondo cannot serve MCP. Update Vondo, then try again.";
inline constexpr const char* kRefusedBare = "Vondo refused the request.";
inline constexpr const char* kNotServing =
    "Vondo is not set to serve AI agents, so it was not started. Open Vondo and turn it on in Settings > MCP.";
inline constexpr const char* kCouldNotStart = "Vondo could not be started: ";
inline constexpr const char* kStartedTooSlow = "Vondo was started but did not answer in time. Try again in a moment.";
inline constexpr const char* kGoneAgain = "Vondo is not running and could not be started. Open Vondo, then try again.";

/** Why an exchange gave no data: no usable descriptor or no connection, or a text meant for the user. */
struct BridgeError {
  enum class Kind { Unreachable, Refused };
  Kind kind = Kind::Unreachable;
  std::string text;
};

/** The reply's `data` (null when absent) when `ok` was true, else the error. */
using BridgeOutcome = std::variant<Json, BridgeError>;

/**
 * One exchange: reads cli.json from the program home, connects to 127.0.0.1 on its port within
 * `connect_limit`, writes {args, command, token} as one line (10 s) and waits at most `reply_limit` for
 * the reply line. Blocks the calling thread; nothing is retried.
 */
BridgeOutcome bridge_call(const std::string& command, const Json& args, milliseconds reply_limit,
                          milliseconds connect_limit = kConnectLimit);

/** {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}. */
Json rpc_error(const Json& id, int code, const std::string& message);

/** The value as one compact line (keys in byte order) and a flush; the output error's text, if any. */
std::optional<std::string> write_line(std::FILE* out, const Json& value);

/** The agent id of the arguments after "mcp": the last valid value of "--agent" (1–32 of a-z and "-"), else "other". */
std::string agent_id(const std::vector<std::string>& args);

/** The waits of the forwarder: the defaults in the program, shorter ones in tests. */
struct Limits {
  milliseconds message = kMessageLimit;
  milliseconds close = kCloseLimit;
  milliseconds status = kStatusLimit;
  milliseconds poll_every = kStartPollEvery;
  milliseconds start = kStartLimit;
};

struct Forwarder {
  std::string agent = "other";
  /** 32 lowercase hexadecimal digits. */
  std::string session;
  Limits limits;
};

/**
 * Runs the forwarder until the end of `in` (then `mcp.close`) or a failure of `in` or `out` (then not);
 * diagnostics go to `err` as "vondo mcp: …". Holds the lock of `out` throughout.
 */
void forward(const Forwarder& forwarder, std::FILE* in, std::FILE* out, std::FILE* err);

/** Claims the process when the first argument is exactly "mcp" and runs the forwarder; true when it did. */
bool run_mcp_proxy(int argc, char** argv);

}  // namespace vondo::mcp_proxy
