// The HUD's commands. Bad arguments reject with the argument error; everything else replies as listed,
// also when the HUD is off or the toast window is missing.
#include "commands.hpp"

#include "hud.hpp"
#include "windows.hpp"

namespace vondo::hud {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

/** "bottom" in any ASCII letter case, exactly six characters. */
bool is_bottom(const std::string& position) {
  static constexpr char kBottom[] = "bottom";
  // sizeof counts the terminating NUL, so the required length is 7 - 1 = 6. The check also keeps
  // the loop below from reading past kBottom.
  if (position.size() != sizeof(kBottom) - 1) return false;
  for (std::size_t i = 0; i < position.size(); ++i) {
    char c = position[i];
    // Only A-Z are folded, without consulting the locale: "BoTTom" matches, and a non-ASCII byte
    // stays as it is and fails the comparison.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBottom[i]) return false;
  }
  return true;
}

}  // namespace

// The handlers keep references to `presentation` and `state`, so both must outlive every call made
// through the table.
void register_commands(commands::CommandTable& table, windows::Presentation& presentation, HudState& state,
                       HudHostFactory factory) {
  // The fallback has to be in place before `hud_for` copies `factory`; a later assignment would
  // not reach that copy.
  if (!factory) {
    factory = [&presentation, &state](shell::Application& app) {
      return app_hud_host(app, presentation, state.life_cycles);
    };
  }
  // Each call builds a new Hud with a host for that command's application. What lasts between
  // commands lives in `state` and `presentation`. The handlers capture `hud_for` by value because
  // this local is gone once registration returns.
  auto hud_for = [&presentation, &state, factory](CommandContext& c) {
    return Hud{state, factory(c.app), presentation.toast_presented};
  };
  table.add("show_hud", Mode::Sync, [hud_for](CommandContext& c) -> Result<Reply> {
    auto raw = commands::arg<json>(c, "message");
    if (!raw.ok()) return raw.error();
    auto message = HudMessage::from_json(*raw);
    if (!message.ok()) return commands::invalid_arg(c, "message", message.message());
    raise_hud(hud_for(c), std::move(*message));
    return commands::null_reply();
  });
  table.add("hud_pending", Mode::Sync, [hud_for](CommandContext& c) -> Result<Reply> {
    std::optional<HudMessage> pending = hud_pending(hud_for(c));
    if (!pending) return commands::null_reply();
    return Reply(pending->to_json());
  });
  table.add("resize_hud", Mode::Sync, [hud_for](CommandContext& c) -> Result<Reply> {
    double values[5] = {};
    const char* keys[5] = {"width", "height", "hitWidth", "hitHeight", "hitTop"};
    // Arguments are read in the order of `keys`, and the first bad one ends the command before
    // anything is resized. That order must match the parameters of `resize_hud`, since values are
    // passed by index: values[4] is "hitTop".
    for (int i = 0; i < 5; ++i) {
      auto number = commands::arg<double>(c, keys[i]);
      if (!number.ok()) return number.error();
      values[i] = *number;
    }
    resize_hud(hud_for(c), values[0], values[1], values[2], values[3], values[4]);
    return commands::null_reply();
  });
  table.add("hud_action", Mode::Sync, [hud_for](CommandContext& c) -> Result<Reply> {
    auto action = commands::arg<std::string>(c, "action");
    if (!action.ok()) return action.error();
    // Both arguments are read before `hud_action` runs, so a bad "clipId" rejects the command with
    // no action carried out.
    auto clip_id = commands::optional_arg<std::string>(c, "clipId");
    if (!clip_id.ok()) return clip_id.error();
    hud_action(hud_for(c), *action, *clip_id);
    return commands::null_reply();
  });
  table.add("set_hud_enabled", Mode::Sync, [hud_for](CommandContext& c) -> Result<Reply> {
    auto enabled = commands::arg<bool>(c, "enabled");
    if (!enabled.ok()) return enabled.error();
    set_hud_enabled(hud_for(c), *enabled);
    return commands::null_reply();
  });
  table.add("set_hud_position", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto position = commands::arg<std::string>(c, "position");
    if (!position.ok()) return position.error();
    // Every string other than "bottom" selects the top, including "" and "left"; an unknown
    // position is not an error. Only the flag is stored here, and no Hud is built.
    state.at_top.store(!is_bottom(*position));
    return commands::null_reply();
  });
}

}  // namespace vondo::hud
