/*
 * Measures JSON text in one flat pass and only then hands it to the parser. Both public parse
 * functions share one template and differ only in the value type, where the ordered one keeps
 * object keys in the order of the text.
 */
#include "shell/bounded_json.hpp"

#include <string>

namespace vondo::shell {
namespace {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024u * 1024u;
  // Only whole multiples are shortened: 268435456 gives "256 MiB", 1500000 gives "1500000 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

template <typename Json>
Result<Json> parse_within(std::string_view text, JsonLimits limits) {
  if (auto checked = check_json_bounds(text, limits); !checked.ok()) return checked.error();
  // The last argument turns parser exceptions off; a syntax error comes back as a discarded value
  // instead.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail("not valid JSON");
  return value;
}

}  // namespace

Status check_json_bounds(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.size) return fail("larger than " + size_text(limits.size));
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With a limit of 64 the 64th open bracket passes and the 65th fails. In {"a":["]"]} the
        // depth goes 1, 2, 1, 0, because the quoted bracket is skipped.
        if (++depth > limits.depth) return fail("nested deeper than " + std::to_string(limits.depth) + " levels");
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned count; the parser rejects such text
        // later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return ok_status();
}

Result<nlohmann::json> parse_bounded_json(std::string_view text, JsonLimits limits) {
  return parse_within<nlohmann::json>(text, limits);
}

Result<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text, JsonLimits limits) {
  return parse_within<nlohmann::ordered_json>(text, limits);
}

}  // namespace vondo::shell
