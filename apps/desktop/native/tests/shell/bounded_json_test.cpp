// The bounds on JSON from outside: nesting and size are measured before anything is built.
#include "shell/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vondo::shell {
namespace {

// Feeds each text to both the plain and the ordered bounded parser, which must agree on success
// and on the exact error text. The helper here wraps `inside` in `depth` arrays, so nested(2, "1")
// gives [[1]], and the rows use it to land on a limit or one past it. Rows with {} as limits run
// on the defaults.
std::string nested(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(BoundedJsonTest, RefusesDeepOrLargeTextBeforeParsing) {
  struct Case {
    const char* what;
    std::string text;
    JsonLimits limits;
    std::string error;  // empty: parsed
  };
  // The text opens 65 objects around a single 1, one level past the default limit of 64.
  const std::string deep_object = [] {
    std::string text;
    for (int i = 0; i < 65; ++i) text += "{\"a\":";
    return text + "1" + std::string(65, '}');
  }();
  // Only open levels count: two nested(63) side by side in one array reach 1 + 63 = 64 and pass,
  // while nested(64) inside an array reaches 65 and fails. Size counts the punctuation too: 1020
  // letters, two quotes and two brackets make exactly 1024 bytes.
  const Case cases[] = {
      {"64 levels", nested(64), {}, ""},
      {"65 levels", nested(65), {}, "nested deeper than 64 levels"},
      {"400000 levels", nested(400000), {}, "nested deeper than 64 levels"},
      {"objects count as arrays do", deep_object, {}, "nested deeper than 64 levels"},
      {"levels side by side", "[" + nested(63) + "," + nested(63) + "]", {}, ""},
      {"brackets inside strings", "[\"" + std::string(100, '[') + "\"]", {}, ""},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(100, '{') + "\"]", {}, ""},
      {"an escaped backslash closes it", "[\"\\\\\"," + nested(64) + "]", {}, "nested deeper than 64 levels"},
      {"a scalar with no room for levels", "\"name\"", {.depth = 0, .size = 256}, ""},
      {"an array with no room for levels", "[\"name\"]", {.depth = 0, .size = 256}, "nested deeper than 0 levels"},
      {"at the size limit", "[\"" + std::string(1020, 'x') + "\"]", {.size = 1024}, ""},
      {"past the size limit", "[\"" + std::string(1021, 'x') + "\"]", {.size = 1024}, "larger than 1024 bytes"},
      {"past the default size limit", std::string(kJsonSizeLimit + 1, ' '), {}, "larger than 256 MiB"},
      {"not JSON", "[1,", {}, "not valid JSON"},
      {"unbalanced closing brackets", "]]]]", {}, "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_bounded_json(c.text, c.limits);
    auto ordered = parse_bounded_ordered_json(c.text, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.message();
      ASSERT_TRUE(ordered.ok()) << ordered.message();
      EXPECT_EQ(parsed->dump(), nlohmann::json::parse(c.text).dump());
    } else {
      // A text that parses against expectation becomes "parsed" here, so the mismatch is reported
      // without asking a successful result for its message.
      EXPECT_EQ(parsed.ok() ? "parsed" : parsed.message(), c.error);
      EXPECT_EQ(ordered.ok() ? "parsed" : ordered.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vondo::shell
