// The deep-link extension's launch link and its page command.
#include "shell/deep_links.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vondo::shell {
namespace {

// Checks which launch arguments count as a deep link and how a page reads that link back. link_of
// judges an argument list, note_launch records the outcome, and both current and the get_current
// command report it, as a list of one link or as nothing. The link must be the sole argument after
// the program name.
TEST(DeepLinksTest, LaunchLinkIsTheOneArgumentOfAScheme) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"one link", {"vondo", "vondo://v1/action/pause"}, "vondo://v1/action/pause"},
      {"no arguments", {"vondo"}, std::nullopt},
      {"two arguments", {"vondo", "vondo://v1/view/latest", "vondo://v1/view/snippets"}, std::nullopt},
      {"another scheme", {"vondo", "https://example.com"}, std::nullopt},
      {"the bare scheme", {"vondo", "vondo:"}, std::nullopt},
      {"case matters", {"vondo", "VONDO://v1/view/latest"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so a link noted earlier cannot stand in for a missing one.
    DeepLinks links({"vondo"});
    EXPECT_EQ(links.link_of(c.args), c.link);
    links.note_launch(c.args);
    if (c.link) {
      EXPECT_EQ(links.current(), std::vector<std::string>{*c.link});
    } else {
      EXPECT_FALSE(links.current().has_value());
    }
  }
}

TEST(DeepLinksTest, GetCurrentAnswersTheLaunchLinkOrNull) {
  DeepLinks links({"vondo"});
  // Returns whether dispatch took the command, together with the answer, which stays empty if the
  // responder was not called. The answer is read as soon as dispatch returns, so the responder has
  // to be called before that.
  auto ask = [&links](const std::string& command) {
    std::optional<Responder::Answer> answer;
    Call call{command, "main", nlohmann::json::object(), {}};
    const bool handled =
        links.dispatch(call, Responder([&answer](Responder::Answer value) { answer = std::move(value); }));
    return std::make_pair(handled, answer);
  };

  // With no launch noted yet, the page gets JSON null and not an empty array.
  auto [handled, answer] = ask("plugin:deep-link|get_current");
  ASSERT_TRUE(handled);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::get<nlohmann::json>(*answer), nlohmann::json(nullptr));

  links.note_launch({"vondo", "vondo://v1/view/settings"});
  std::tie(handled, answer) = ask("plugin:deep-link|get_current");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(std::get<nlohmann::json>(*answer), nlohmann::json::array({"vondo://v1/view/settings"}));

  // Sharing the plugin prefix is not enough: an unknown command is left unhandled.
  EXPECT_FALSE(ask("plugin:deep-link|register").first);
}

}  // namespace
}  // namespace vondo::shell
