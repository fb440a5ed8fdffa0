// The shortcut commands the settings and the main window call, the tray and start-at-login commands
// that sit beside them, and the real world the shortcut handler acts on.
#include "commands.hpp"

#include "diagnostics.hpp"
#include "environment.hpp"
#include "gnome_shortcut.hpp"
#include "hotkeys.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"
#include "tray.hpp"
#include "updates.hpp"
#include "windows.hpp"

namespace vondo::hotkeys {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

// The handler calls this from the facility's thread and from runner threads, so whatever touches
// the strip or a window is posted to the event loop, while logging, emitting, stepping the stack
// and asking for the foreground app run on the calling thread.
class AppShortcutHost final : public ShortcutHost {
 public:
  AppShortcutHost(shell::Application& app, windows::Presentation& presentation, strip::StripState& strip,
                  std::function<void()> advance, std::function<std::optional<std::string>()> foreground)
      : app_(app),
        presentation_(presentation),
        strip_(strip),
        advance_(std::move(advance)),
        foreground_(std::move(foreground)) {}

  void log(const std::string& line) override { diagnostics::debug_line("strip", line); }
  void emit_all(const std::string& event, const json& payload) override { app_.emit(event, payload); }
  // The closure captures the referenced objects, not this, so it stays valid if the host is
  // destroyed before the event loop gets to it. The application, presentation and strip state must
  // still be alive then.
  void toggle_strip() override {
    shell::post_to_main([&app = app_, &presentation = presentation_, &strip = strip_] {
      strip::toggle_strip(app, presentation, strip);
    });
  }
  void hide_strip() override {
    shell::post_to_main(
        [&app = app_, &presentation = presentation_, &strip = strip_] { strip::hide_strip(app, presentation, strip); });
  }
  void show_new_clip() override {
    shell::post_to_main([&app = app_, &presentation = presentation_] { windows::open_new_clip(app, presentation); });
  }
  // Runs on the caller's thread and is not posted, so the supplied function must tolerate any
  // thread. An empty function makes the step do nothing.
  void advance_paste_stack() override {
    if (advance_) advance_();
  }
  std::optional<std::string> foreground_app() override { return foreground_ ? foreground_() : std::nullopt; }

 private:
  // The three references are borrowed: their objects must outlive this host and every closure it
  // has posted.
  shell::Application& app_;
  windows::Presentation& presentation_;
  strip::StripState& strip_;
  std::function<void()> advance_;
  std::function<std::optional<std::string>()> foreground_;
};

}  // namespace

std::shared_ptr<ShortcutHost> app_shortcut_host(shell::Application& app, windows::Presentation& presentation,
                                                strip::StripState& strip, std::function<void()> advance_paste_stack,
                                                std::function<std::optional<std::string>()> foreground_app) {
  return std::make_shared<AppShortcutHost>(app, presentation, strip, std::move(advance_paste_stack),
                                           std::move(foreground_app));
}

// Passes the accelerators in force, not the stored texts, so a shortcut whose grab was refused
// contributes an empty string.
void sync_tray_accelerators(Accelerators& state, tray::TrayState& tray) {
  // The GNOME keybinding has no reader of its own yet: the summon row follows the bound shortcut alone.
  tray::set_row_accelerators(tray,
                             tray::accelerators_in_force(bound_accelerator(state, Which::Summon),
                                                         bound_accelerator(state, Which::CreateClip), std::nullopt));
}

// The handlers keep references to the state, the updates and the tray, so all three must outlive
// the table's last call. Commands that refresh, install or remove the GNOME keybinding directly
// are Async; the summon rebind is Sync and posts its install to a runner instead.
void register_commands(commands::CommandTable& table, Accelerators& state, updates::UpdateState& updates,
                       tray::TrayState& tray) {
  const std::pair<const char*, Which> registers[] = {
      {"register_summon_hotkey", Which::Summon},
      {"register_paste_plain_hotkey", Which::PastePlain},
      {"register_create_clip_hotkey", Which::CreateClip},
      {"register_start_stack_hotkey", Which::StartStack},
  };
  for (const auto& entry : registers) {
    // Copied so that the handler holds its own value: the array and the loop variable are gone by
    // the time a command runs.
    const Which which = entry.second;
    table.add(entry.first, Mode::Sync, [&state, &tray, which](CommandContext& c) -> Result<Reply> {
      auto accelerator = commands::arg<std::string>(c, "accelerator");
      if (!accelerator.ok()) return accelerator.error();
      // The answer can differ from the request. On X11, asking for "Ctrl+Alt+" while Ctrl+Alt+V is
      // bound fails to parse and answers "Ctrl+Alt+V", so the caller should show the reply and not
      // its own input.
      const std::string answer = register_hotkey(state, which, *accelerator);
      // Updates only a keybinding that is already installed; a first one is created by
      // install_gnome_strip_shortcut. The posted closure owns its copy of the text because it may
      // run after this handler has returned.
      if (which == Which::Summon && state.wayland_query() && gnome_shortcut::installed()) {
        // gsettings may take its time: the keybinding follows on the shortcuts' runner, the reply goes now.
        auto posted = state.actions.post([accelerator = *accelerator] { (void)gnome_shortcut::install(accelerator); });
        // The runner refuses work once it has stopped. The rebind is already done by then, so the
        // refusal is logged and the reply still succeeds.
        if (!posted.ok()) diagnostics::debug_line("hotkeys", "GNOME keybinding not updated: " + posted.message());
      }
      // Only these two shortcuts have a tray row. It must follow the rebind, whose result it
      // reads. After a portal restart the active flag is still cleared here, since the attempt
      // waits 800 ms before binding, so the texts passed are empty.
      if (which == Which::Summon || which == Which::CreateClip) sync_tray_accelerators(state, tray);
      return Reply(json(answer));
    });
  }
  table.add("bound_hotkeys", Mode::Sync,
            [&state](CommandContext&) -> Result<Reply> { return Reply(bound_hotkeys(state)); });
  table.add("set_global_hotkeys_suspended", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto suspended = commands::arg<bool>(c, "suspended");
    if (!suspended.ok()) return suspended.error();
    set_global_hotkeys_suspended(state, *suspended);
    return commands::null_reply();
  });
  table.add("gnome_strip_shortcut", Mode::Async, [&state](CommandContext&) -> Result<Reply> {
    const bool summon_bound = !bound_accelerator(state, Which::Summon).empty();
    const auto installed = gnome_shortcut::refresh();
    nlohmann::ordered_json reply;
    // The keybinding is an alternative for sessions where summon is not bound: with Ctrl+Alt+V in
    // force this is false even on a supported desktop, and the support test is not run.
    reply["offered"] = !summon_bound && gnome_shortcut::supported(environment::ProcessEnvironment{});
    // Null means the refresh gave no answer, which the caller can tell apart from any value it did
    // give.
    reply["installed"] = installed ? json(*installed) : json(nullptr);
    return Reply(reply);
  });
  table.add("install_gnome_strip_shortcut", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto accelerator = commands::arg<std::string>(c, "accelerator");
    if (!accelerator.ok()) return accelerator.error();
    auto held = gnome_shortcut::install(*accelerator);
    if (!held.ok()) return held.error();
    // The event ShortcutHost::binding_changed sends by default, so listeners handle both changes
    // alike. A failed install has returned above and announces nothing.
    c.app.emit("platform://capabilities-changed", nullptr);
    return Reply(json(*held));
  });
  table.add("remove_gnome_strip_shortcut", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto removed = gnome_shortcut::remove();
    if (!removed.ok()) return removed.error();
    c.app.emit("platform://capabilities-changed", nullptr);
    return commands::null_reply();
  });
  table.add("hotkey_types_character", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto accelerator = commands::arg<std::string>(c, "accelerator");
    if (!accelerator.ok()) return accelerator.error();
    (void)parse_accelerator(*accelerator);
    return Reply(json(false));
  });
  table.add("set_tray_badge", Mode::Sync, [&tray](CommandContext& c) -> Result<Reply> {
    auto badge = commands::arg<std::string>(c, "state");
    if (!badge.ok()) return badge.error();
    tray::set_tray_badge(tray, *badge);
    return commands::null_reply();
  });
  table.add("set_tray_update_state", Mode::Sync, [&updates, &tray](CommandContext& c) -> Result<Reply> {
    auto update = commands::arg<json>(c, "update");
    if (!update.ok()) return update.error();
    auto state = tray::parse_update_state(*update);
    // Parsing comes before any change, so a malformed update leaves the tray, the stored status
    // and the listeners untouched.
    if (!state.ok()) return commands::invalid_arg(c, "update", state.message());
    tray::relabel_update_row(tray, *state);
    *updates.status.lock_or_recover() = state->status;
    // Sent after the status is stored, so a listener that reads it back finds the new value. The
    // payload is the parsed state written out again, not the caller's raw JSON.
    c.app.emit_ordered("updater://state", state->to_json());
    return commands::null_reply();
  });
}

}  // namespace vondo::hotkeys
