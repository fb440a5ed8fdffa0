#include "updates.hpp"

#include <stdexcept>

#include "commands.hpp"
#include "windows.hpp"

namespace vondo::updates {

void show_updates(shell::Application& app, windows::Presentation& presentation, UpdateState& updates) {
  windows::open_main_window(app, presentation);
  auto status = updates.status.lock();
  if (!status.ok()) throw std::runtime_error(status.message());
  const std::string& word = *status.value();
  // Any other word sends false: "idle" gives true, while a word outside these three does not ask
  // the screen to check again.
  const bool check = word == "upToDate" || word == "failed" || word == "idle";
  app.emit("navigate://updates", check);
}

void register_commands(commands::CommandTable& table, windows::Presentation& presentation, UpdateState& updates) {
  table.add("open_updates", commands::Mode::Sync,
            [&presentation, &updates](commands::CommandContext& c) -> Result<commands::Reply> {
              show_updates(c.app, presentation, updates);
              return commands::null_reply();
            });
}

}  // namespace vondo::updates
