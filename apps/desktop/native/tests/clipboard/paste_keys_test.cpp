// The paste key of each application, from the terminal list the front end's smart paste reads too.
#include <gtest/gtest.h>

#include "clipboard.hpp"
#include "desktop_support.hpp"

namespace vondo::clipboard {
namespace {

TEST(PasteKeysTest, TerminalsPasteWithTheirOwnKeyAndOthersWithCtrlV) {
  const nlohmann::json vectors = testing::read_json("terminal-apps.json");
  ASSERT_GT(vectors["terminals"].size(), 40u);
  for (const auto& [key, label] : vectors["terminals"].items()) {
    EXPECT_EQ(paste_key_label(paste_key_for(key)), label.get<std::string>()) << key;
  }
  for (const auto& entry : vectors["identifiers"]) {
    const std::optional<std::string> app =
        entry[0].is_null() ? std::nullopt : std::optional<std::string>(entry[0].get<std::string>());
    EXPECT_EQ(paste_key_label(paste_key_for(app)), entry[1].get<std::string>()) << entry[0];
    EXPECT_EQ(terminal_paste_key(app).has_value(), entry[1] != "Ctrl+V") << entry[0];
  }
  EXPECT_EQ(app_key("C:\\Program Files\\Alacritty.App "), "alacritty");
  EXPECT_EQ(app_key(" / "), std::nullopt);
}

}  // namespace
}  // namespace vondo::clipboard
