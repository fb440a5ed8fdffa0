// Every registered command is in the catalogue the front end relies on, with the catalogue's mode.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "lib/registry.hpp"

namespace vondo::lib {
namespace {

using commands::Mode;

std::map<std::string, Mode> catalogue() {
  std::ifstream in(std::string(VONDO_TESTDATA_DIR) + "/command-catalogue.txt");
  std::map<std::string, Mode> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, mode;
    fields >> name >> mode;
    entries[name] = mode == "S" ? Mode::Sync : mode == "A" ? Mode::Async : Mode::Inline;
  }
  return entries;
}

TEST(CatalogueTest, RegisteredCommandsAreCatalogued) {
  const auto expected = catalogue();
  ASSERT_FALSE(expected.empty()) << "the catalogue could not be read";
  AppState state;
  commands::CommandTable table;
  register_all_commands(table, state);
  ASSERT_FALSE(table.names().empty());
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    auto found = expected.find(name);
    ASSERT_NE(found, expected.end()) << "registered but not in the catalogue";
    EXPECT_EQ(table.mode_of(name), found->second);
    EXPECT_TRUE(commands::is_command_name_length(name));
  }
  std::cout << table.names().size() << " of " << expected.size() << " catalogued commands are registered\n";
  EXPECT_EQ(table.duplicates(), std::vector<std::string>{}) << "two modules register one name";
}

}  // namespace
}  // namespace vondo::lib
