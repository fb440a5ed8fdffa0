// Every registered command is in the catalogue the front end relies on, with the catalogue's mode.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/web_host.hpp"

namespace vondo::lib {
namespace {

using commands::Mode;

// Reads one command per line, a name and a mode letter, skipping blank lines and those that start
// with #. S means Sync, A means Async and anything else counts as Inline. A file that cannot be
// opened gives an empty map, which the caller has to check.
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
  // With an empty table the loop below would pass without checking a single command.
  ASSERT_FALSE(table.names().empty());
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    // The check runs one way: a registered name must be catalogued, while a catalogued name
    // without a command only shows in the printed totals.
    auto found = expected.find(name);
    ASSERT_NE(found, expected.end()) << "registered but not in the catalogue";
    EXPECT_EQ(table.mode_of(name), found->second);
    EXPECT_TRUE(commands::is_command_name_length(name));
  }
  std::cout << table.names().size() << " of " << expected.size() << " catalogued commands are registered\n";
  EXPECT_EQ(table.duplicates(), std::vector<std::string>{}) << "two modules register one name";
}

TEST(CatalogueTest, EveryGrantedCommandHasAHandler) {
  AppState state;
  commands::CommandTable table;
  register_all_commands(table, state);
  const auto context = manifest::build_application_context();
  for (const auto& [label, permissions] : context.permissions) {
    for (const auto& name : permissions.commands) {
      SCOPED_TRACE(label + ": " + name);
      // Names that start with "plugin:" are answered by the shell and are not in the command
      // table, so they are looked up in the shell's own list.
      if (name.starts_with("plugin:")) {
        EXPECT_TRUE(shell::shell_command_names().contains(name)) << "granted, but the shell does not answer it";
      } else {
        EXPECT_TRUE(table.contains(name)) << "granted, but no command has that name";
      }
    }
    // A misspelt denial would block nothing, so denied names must exist in the table too.
    for (const auto& name : permissions.denied) EXPECT_TRUE(table.contains(name)) << label << " denies " << name;
  }
  // What a strip page may call, for review: each grant says why in manifest/permissions.cpp.
  const auto* strip = context.permissions_for("strip");
  ASSERT_NE(strip, nullptr);
  // With this flag off, the strip depends on its listed commands, which makes the printed list
  // worth reading.
  EXPECT_FALSE(strip->all_program_commands);
  std::cout << "the strip may call " << strip->commands.size() << " commands:\n";
  for (const auto& name : strip->commands) std::cout << "  " << name << "\n";
  std::cout << "and emit:";
  for (const auto& event : strip->events) std::cout << " " << event;
  std::cout << "\n";
}

}  // namespace
}  // namespace vondo::lib
