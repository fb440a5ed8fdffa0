// The paste stack in the running application: the real host and the seven commands.
#include <atomic>
#include <thread>

#include "capture.hpp"
#include "clipboard.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "linux_portal.hpp"
#include "paste_stack.hpp"
#include "shell/main_loop.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::paste_stack {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;

// Holds references to state owned elsewhere, so the application and everything in the parts must
// outlive it. A host is made anew for each command or press, and its only state of its own is the
// key chosen for one step.
class AppHost final : public PasteStackHost {
 public:
  AppHost(shell::Application& app, AppParts parts) : app_(app), parts_(parts) {}

  bool wayland() override { return linux_portal::is_wayland(); }
  std::optional<std::string> focused_app() override {
    return parts_.stack.focused_app_query ? parts_.stack.focused_app_query() : std::nullopt;
  }
  // The value is copied out while the lock is still held, so the caller gets its own copy.
  std::optional<std::string> last_foreground_app() override { return *parts_.strip.foreground_app.lock_or_recover(); }
  strip::ShortcutRegistrar& registrar() override { return *parts_.strip.registrar; }
  // The step's keystroke follows its write: the key is chosen for the application in front at the write,
  // a terminal's own paste key in a terminal (with the text on PRIMARY too where that key pastes PRIMARY).
  Status write_text(const std::string& text) override {
    // Set before the copy so that the later keystroke on the main thread finds it. If the copy
    // fails, the step never asks for a keystroke and the key goes unused.
    next_key_ = clipboard::paste_key_for(focused_app());
    Status written = clipboard::copy_text(parts_.clipboard, text, std::nullopt);
    // The step succeeds or fails on the clipboard copy alone; the result of the PRIMARY write is
    // dropped.
    if (written.ok() && next_key_ == clipboard::PasteKey::ShiftInsert) {
      (void)clipboard::write_primary_text(parts_.clipboard, text);
    }
    return written;
  }
  bool post_to_main(std::function<void()> job) override {
    shell::post_to_main(std::move(job));
    // Since this is always true, a job that never runs shows up in inject_paste as a time-out or a
    // broken promise, not as a refused post.
    return true;
  }
  bool keystroke() override { return clipboard::send_paste(next_key_.load()); }
  bool modifiers_held() override { return clipboard::modifiers_held(); }
  void hide_strip() override { strip::hide_strip(app_, parts_.presentation, parts_.strip); }
  bool capture_paused() override {
    try {
      return parts_.capture.is_paused();
    } catch (const std::exception&) {
      // A failed query counts as not paused, so the announcement still goes out; the answer only
      // changes the tooltip shown without a run.
      return false;
    }
  }
  void update_tray(const TrayView& view) override {
    if (parts_.stack.tray_update) parts_.stack.tray_update(view);
  }
  void emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
    // Each announcement comes after the step's grab is back (or let go): the log says when.
    diagnostics::debug_line("paste-stack", "progress: " + payload.dump());
    app_.emit_ordered(event, payload);
  }
  // Blocks the calling thread. On the main thread it would hold up the loop that has to run the
  // keystroke.
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  shell::Application& app_;
  AppParts parts_;
  // Atomic because the step's thread writes it and the main thread reads it.
  std::atomic<clipboard::PasteKey> next_key_{clipboard::PasteKey::ControlV};
};

}  // namespace

std::shared_ptr<PasteStackHost> app_host(shell::Application& app, AppParts parts) {
  return std::make_shared<AppHost>(app, parts);
}

void advance_paste_stack(shell::Application& app, AppParts parts) {
  // The host is new for each press, but the state is shared, so the busy flag still drops
  // overlapping presses.
  advance_paste_stack(PasteStack{parts.stack, app_host(app, parts)});
}

void register_commands(commands::CommandTable& table, AppParts parts, HostFactory factory) {
  if (!factory) factory = [parts](shell::Application& app) { return app_host(app, parts); };
  // The reference binds to the state itself, not to the local parts, so it stays valid in the
  // stored handlers after this function returns.
  auto stack_for = [&state = parts.stack, factory](CommandContext& c) { return PasteStack{state, factory(c.app)}; };
  // The controls that take no arguments and reply null.
  auto control = [&table, stack_for](const char* name, void (*operation)(const PasteStack&)) {
    table.add(name, Mode::Sync, [stack_for, operation](CommandContext& c) -> Result<Reply> {
      operation(stack_for(c));
      return commands::null_reply();
    });
  };

  table.add("start_paste_stack", Mode::Sync, [stack_for](CommandContext& c) -> Result<Reply> {
    auto texts = commands::arg<std::vector<std::string>>(c, "texts");
    if (!texts.ok()) return texts.error();
    auto start_index = commands::optional_arg<std::uint64_t>(c, "startIndex");
    if (!start_index.ok()) return start_index.error();
    // Counted before the move below takes the texts away.
    const std::size_t count = texts->size();
    // With three texts and a startIndex of 7 the run starts at index 2, the last text; without a
    // startIndex it starts at 0.
    auto started = start_paste_stack(stack_for(c), std::move(texts.value()), *start_index);
    if (!started.ok()) return started.error();
    if (*started) diagnostics::debug_line("paste-stack", "run started: texts=" + std::to_string(count));
    // False is a normal reply, for an empty list or a refused grab; only Wayland answers with an
    // error.
    return Reply(nlohmann::json(*started));
  });
  table.add("pause_paste_stack", Mode::Sync, [stack_for](CommandContext& c) -> Result<Reply> {
    auto paused = commands::arg<bool>(c, "paused");
    if (!paused.ok()) return paused.error();
    pause_paste_stack(stack_for(c), *paused);
    return commands::null_reply();
  });
  control("skip_paste_stack", skip_paste_stack);
  control("repeat_paste_stack", repeat_paste_stack);
  control("reset_paste_stack", reset_paste_stack);
  control("cancel_paste_stack", finish_paste_stack);
  table.add("get_paste_stack_progress", Mode::Sync, [stack_for](CommandContext& c) -> Result<Reply> {
    return Reply(get_paste_stack_progress(stack_for(c)).to_json());
  });
}

}  // namespace vondo::paste_stack
