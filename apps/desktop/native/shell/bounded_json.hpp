// Parsing JSON that comes from outside the program: a page's arguments, a peer's or a worker's message,
// a file, a server's answer. The text is measured first: one larger than its limit, or nested deeper
// than 64 arrays and objects, is refused before any value is built, so nothing that copies, prints or
// compares what was parsed (each of them recursive) can run out of stack on it.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::shell {

/** The deepest nesting of arrays and objects accepted; a top-level array or object is one level. */
inline constexpr std::size_t kJsonDepthLimit = 64;
/** The largest text accepted, and the largest body a page may send with a command. */
inline constexpr std::size_t kJsonSizeLimit = 256u * 1024u * 1024u;

struct JsonLimits {
  std::size_t depth = kJsonDepthLimit;
  std::size_t size = kJsonSizeLimit;
};

/**
 * Whether the text stays within the limits, by a scan that counts brackets outside strings. For valid
 * JSON it measures what the parser would build; text that is no JSON may pass and then fails to parse.
 * The error reads "larger than 256 MiB" or "nested deeper than 64 levels".
 */
Status check_json_bounds(std::string_view text, JsonLimits limits = {});

/**
 * The parsed value, or an error that reads "larger than …", "nested deeper than …" or "not valid JSON",
 * to follow "… that are" / "… is" in the caller's own message.
 */
Result<nlohmann::json> parse_bounded_json(std::string_view text, JsonLimits limits = {});
Result<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text, JsonLimits limits = {});

}  // namespace vondo::shell
