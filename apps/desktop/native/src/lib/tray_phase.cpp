// The tray's assembly: what its rows do in the running application, the hooks that keep it current
// (library writes, the capture pause, the paste stack), and the "tray" phase of start-up.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>

#include "diagnostics.hpp"
#include "lib.hpp"
#include "linux_portal.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"

namespace vondo::lib {
namespace {

// The same address the support page shows.
constexpr const char* kSupportAddress = "support@vondo.app";

// The stack rows call this when they are chosen, so the PasteStack is a temporary that lives for
// one call. The run itself stays in state.paste_stack, which is why separate calls act on the same
// run.
paste_stack::PasteStack stack_of(shell::Application& app, AppState& state) {
  const paste_stack::AppParts parts{state.paste_stack, state.clipboard, state.strip, state.presentation, state.capture};
  return {state.paste_stack, paste_stack::app_host(app, parts)};
}

capture::Host capture_host(shell::Application& app, AppState& state) {
  return capture::app_host(app, state.capture, state.clipboard);
}

// Fills a table of callbacks, most of them holding app or state by reference, so the table must
// not be used after either is gone. Nothing is looked up while the table is built: pause flags,
// the run and the database reader are fetched when a callback runs.
tray::TrayActions tray_actions(shell::Application& app, AppState& state) {
  tray::TrayActions actions;
  // Capturing this reference by reference binds to state.presentation itself and not to the local
  // name, so the callbacks stay valid after this function returns.
  auto& presentation = state.presentation;
  actions.new_clip = [&app, &presentation] { windows::open_new_clip(app, presentation); };
  actions.open_main = [&app, &presentation] { windows::open_main_window(app, presentation); };
  actions.search = [&app, &presentation] {
    windows::open_library(app, presentation, {std::nullopt, true, std::nullopt});
  };
  actions.stack_open = [&app, &presentation] {
    windows::open_library(app, presentation, {std::nullopt, std::nullopt, true});
  };
  actions.paste_strip = [&app, &state] { strip::show_strip(app, state.presentation, state.strip); };
  actions.stack_repeat = [&app, &state] { paste_stack::repeat_paste_stack(stack_of(app, state)); };
  actions.stack_skip = [&app, &state] { paste_stack::skip_paste_stack(stack_of(app, state)); };
  actions.stack_stop = [&app, &state] { paste_stack::cancel_paste_stack(stack_of(app, state)); };
  // There are three answers: nullopt with no run, otherwise the run's own paused flag. A run that
  // is going gives an optional holding false, so a caller must test for presence before reading
  // the value. The lock is held while the flag is read, so the run cannot be replaced between the
  // test and the read.
  actions.stack_paused = [&state]() -> std::optional<bool> {
    auto run = state.paste_stack.run.lock_or_recover();
    return *run ? std::optional<bool>((*run)->paused) : std::nullopt;
  };
  actions.stack_pause = [&app, &state](bool paused) { paste_stack::pause_paste_stack(stack_of(app, state), paused); };
  actions.capture_paused = [&state] { return state.capture.is_paused(); };
  actions.apply_capture_pause = [&app, &state](bool paused) {
    capture::apply_capture_pause(capture_host(app, state), paused, std::nullopt);
  };
  actions.emit = [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
  actions.show_updates = [&app, &state] {
    // A standard exception stops here and becomes a debug line, so a failed updates row does not
    // throw into the menu's event handling.
    try {
      updates::show_updates(app, state.presentation, state.updates);
    } catch (const std::exception& failure) {
      diagnostics::debug_line("tray", std::string("updates row failed: ") + failure.what());
    }
  };
  actions.open_settings = [&app, &presentation] { windows::open_settings(app, presentation); };
  actions.quit = [&app, &state] { capture::request_quit(state.capture, app); };
  actions.open_url = [](const std::string& url) {
    shell::GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      diagnostics::debug_line("tray", "feedback link failed: " + error.message("no application handles it"));
    }
  };
  // The clip is read on the reader, which may be busy with a search: not on the event-loop thread.
  // The task reaches only the reader and the clipboard's part, which outlive the tray's runner.
  actions.write_recent_clip = [&state](const std::string& id) {
    // The id is captured by value because the caller's string may be gone when the task runs. The
    // reader is fetched now and stored in the task, while the clipboard is held by reference.
    auto posted = state.tray.recent_writes.post([reader = state.database.reader(), &clipboard = state.clipboard, id] {
      auto written = tray::write_recent_clip(reader, id, [&clipboard](const tray::TrayRecentClip& clip) {
        return clipboard::write_clipboard_flavors(clipboard, clip.content, clip.html);
      });
      // This reports a task that ran and failed; the check after the post reports one that was not
      // accepted.
      if (!written.ok()) diagnostics::debug_line("tray", "recent clip not written: " + written.message());
    });
    if (!posted.ok()) diagnostics::debug_line("tray", "recent clip not written: " + posted.message());
  };
  actions.support_address = kSupportAddress;
  return actions;
}

// An accelerator text as the shortcut parser reads it, in GDK's terms for the tray's menu.
std::optional<tray::KeyAccelerator> gdk_accelerator(const std::string& text) {
  const auto combo = hotkeys::parse_accelerator(text);
  if (!combo) return std::nullopt;
  // Text can parse and still name a key without a symbol, and then the result is nullopt just as
  // for unreadable text.
  const auto symbol = hotkeys::key_symbol(combo->key);
  if (!symbol) return std::nullopt;
  unsigned modifiers = 0;
  // Shortcut flags and GDK masks are separate sets of bits, so each flag is translated on its own.
  // Control with Shift, for example, becomes GDK_CONTROL_MASK | GDK_SHIFT_MASK, which is 4 | 1 =
  // 5.
  if (combo->modifiers & hotkeys::ShortcutCombo::kAlt) modifiers |= GDK_MOD1_MASK;
  if (combo->modifiers & hotkeys::ShortcutCombo::kControl) modifiers |= GDK_CONTROL_MASK;
  if (combo->modifiers & hotkeys::ShortcutCombo::kShift) modifiers |= GDK_SHIFT_MASK;
  if (combo->modifiers & hotkeys::ShortcutCombo::kSuper) modifiers |= GDK_SUPER_MASK;
  return tray::KeyAccelerator{static_cast<unsigned>(*symbol), modifiers};
}

}  // namespace

// Stores hooks inside state that refer back to state, so the object must stay at the same address
// while they can fire. The facility and the recents query go into the same state.tray that
// setup_tray later hands to build_tray.
void wire_tray(AppState& state) {
  state.tray.facility = tray::indicator_tray(gdk_accelerator);
  state.tray.recents_query = tray::library_recents_query(state.database.reader());
  // The pause flag is read each time the hook fires, so a refresh shows the present state and not
  // the one at wiring.
  state.capture.tray_refresh = [&state] { tray::refresh_tray_icon(state.tray, state.capture.is_paused()); };
  state.paste_stack.tray_update = [&state](const paste_stack::TrayView& view) {
    tray::show_stack(state.tray, view, state.capture.is_paused());
  };
}

// Returns nothing and only logs a failed build, so start-up goes on without a tray. The menu
// handler keeps references to app and state, and both must outlive the menu.
void setup_tray(shell::Application& app, AppState& state) {
  const auto accelerators = tray::accelerators_in_force(
      hotkeys::bound_accelerator(state.accelerators, hotkeys::Which::Summon),
      hotkeys::bound_accelerator(state.accelerators, hotkeys::Which::CreateClip), std::nullopt);
  auto built =
      tray::build_tray(state.tray, accelerators, state.capture.is_paused(), [&app, &state](const std::string& id) {
        // The action table is made anew for each menu event.
        tray::handle_tray_menu_event(state.tray, tray_actions(app, state), id);
      });
  if (!built.ok()) {
    diagnostics::debug_line("setup", "phase=tray failed");
    diagnostics::debug_line("tray", built.message());
  } else if (!linux_portal::tray_host_present()) {
    // Not a failure: the item registers by itself when a host starts later (a panel that comes up after us).
    diagnostics::debug_line("tray", "no tray host on the session bus; the icon shows when one starts");
  }
  // This runs after each of the outcomes above, a failed build included.
  tray::refresh_native_tray_recents(state.tray);
}

}  // namespace vondo::lib
