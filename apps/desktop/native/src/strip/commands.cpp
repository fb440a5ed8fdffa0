// The strip's commands: show, hide, click-through, the opens-focused flag, and the glass request that
// this platform answers with false.
#include "commands.hpp"

#include <string>

#include "diagnostics.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::strip {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

// Registers the strip's commands in the table. The commands that act on the strip build a host
// through the factory for that one call, wrap it with the shared state and the shown flag in a
// `Strip`, and pass that to the strip's rules; the glass and opens-focused commands need no host.
// Arguments are checked before anything is touched, so a bad one changes nothing. The handlers
// keep references to `presentation` and `strip`, which must outlive the table's use of them.
void register_commands(commands::CommandTable& table, windows::Presentation& presentation, StripState& strip,
                       StripHostFactory factory) {
  // The real host shows a window made on demand; a test's host has its own.
  const bool real_window = !factory;
  // This has to follow the reading of `real_window`, because from here on the factory is set in
  // both cases.
  if (!factory) {
    factory = [&presentation, &strip](shell::Application& app) { return app_strip_host(app, presentation, strip); };
  }
  // The operation is a plain function pointer, so the captureless lambdas below convert to it and
  // pick the `Strip` overload. The host lives until the operation returns.
  auto run = [&presentation, &strip, factory](CommandContext& c, void (*operation)(Strip)) {
    auto host = factory(c.app);
    operation(Strip{*host, strip, presentation.strip_visible});
  };
  table.add("show_paste_strip", Mode::Sync,
            [run, real_window, &presentation, &strip](CommandContext& c) -> Result<Reply> {
              // The window must exist before the rules ask the host about it. A failed creation is
              // only logged, so the show still runs and the page still gets null.
              if (real_window) ensure_strip_window(c.app, presentation, strip);
              run(c, [](Strip s) { show_strip(s); });
              return commands::null_reply();
            });
  table.add("hide_paste_strip", Mode::Sync, [run](CommandContext& c) -> Result<Reply> {
    run(c, [](Strip s) { hide_strip(s); });
    return commands::null_reply();
  });
  table.add("apply_strip_glass", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    // The values are read only to reject a malformed request, and the first key that fails ends
    // the command with its error.
    for (const char* key : {"x", "y", "width", "height", "cornerRadius"}) {
      if (auto number = commands::arg<double>(c, key); !number.ok()) return number.error();
    }
    // No glass effect exists on this platform.
    return Reply(json(false));
  });
  table.add("set_strip_click_through", Mode::Sync,
            [&presentation, &strip, factory](CommandContext& c) -> Result<Reply> {
              auto ignore = commands::arg<bool>(c, "ignore");
              if (!ignore.ok()) return ignore.error();
              auto host = factory(c.app);
              set_strip_click_through(Strip{*host, strip, presentation.strip_visible}, *ignore);
              return commands::null_reply();
            });
  table.add("strip_interactive", Mode::Sync, [&presentation, &strip, factory](CommandContext& c) -> Result<Reply> {
    auto host = factory(c.app);
    return Reply(json(strip_interactive(Strip{*host, strip, presentation.strip_visible})));
  });
  table.add("set_strip_opens_focused", Mode::Sync, [&strip](CommandContext& c) -> Result<Reply> {
    auto focused = commands::arg<bool>(c, "focused");
    if (!focused.ok()) return focused.error();
    // Only the flag changes here; a strip already on screen keeps its mode.
    strip.opens_focused.store(*focused);
    diagnostics::debug_line("strip", std::string("opens-focused setting: focused=") + (*focused ? "true" : "false"));
    return commands::null_reply();
  });
}

}  // namespace vondo::strip
