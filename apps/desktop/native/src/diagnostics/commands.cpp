// The log commands: a window's error line for the support log, and copies of both logs.
#include "commands.hpp"

#include "diagnostics.hpp"

namespace vondo::diagnostics {

void register_commands(commands::CommandTable& table) {
  using commands::CommandContext;
  using commands::Mode;
  using commands::Reply;
  table.add("record_support_line", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto line = commands::arg<std::string>(c, "line");
    if (!line.ok()) return line.error();
    record_support_line(std::move(*line));
    return commands::null_reply();
  });
  table.add("diagnostic_log_lines", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(nlohmann::json(diagnostic_log_lines())); });
  table.add("support_log_lines", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(nlohmann::json(support_log_lines())); });
}

}  // namespace vondo::diagnostics
