// The capture, clipboard and paste commands of the command table.
#include "commands.hpp"

#include <glib.h>

#include <future>

#include "ai.hpp"
#include "base64.hpp"
#include "capture.hpp"
#include "clipboard/picture_read.hpp"
#include "diagnostics.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "strip.hpp"

namespace vondo::capture {
namespace {

using json = nlohmann::json;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

// A caret offset above this is replaced by 0, not cut down to the limit: 2048 goes through as it
// is, 2049 becomes 0.
constexpr std::uint64_t kMaxCaretOffset = 2048;

/** Records reach the windows with their keys in the order they were written. */
Reply reply_of(const nlohmann::ordered_json& value) { return Reply(value); }

// Joins clipboard writes, which only succeed or fail, to the command replies: success becomes the
// null reply and a failure passes its error on unchanged.
Result<Reply> from_status(const Status& status) {
  if (!status.ok()) return status.error();
  return commands::null_reply();
}

/** Runs `work` on the blocking pool and waits for it; a failure of the task is its error text. */
Result<Reply> on_blocking_pool(std::function<Result<Reply>()> work) {
  return shell::on_blocking_pool(std::move(work), "task failed: ");
}

/**
 * The paste after a successful write; false becomes the paste-unavailable error. A pasted text goes on
 * PRIMARY too when the terminal behind pastes that one.
 */
Result<Reply> paste_behind(CommandContext& c, windows::Presentation& presentation, strip::StripState& strip,
                           clipboard::ClipboardState& clipboard, std::optional<std::string> text,
                           std::uint32_t offset) {
  // The hooks are built before the work moves to the pool, since they need the application and the
  // calling window's label from the command context. The pool task then works on its own copy of
  // them.
  clipboard::PasteHooks hooks = clipboard::app_paste_hooks(c.app, presentation, strip, c.window());
  if (text) {
    // The text sits behind a shared pointer, so copying the hooks into the pool task copies a
    // pointer and not a possibly large text. Without a text, as for a picture, this hook stays as
    // `app_paste_hooks` left it.
    hooks.share_with_primary = [&clipboard, text = std::make_shared<const std::string>(std::move(*text))] {
      return clipboard::write_primary_text(clipboard, *text).ok();
    };
  }
  return on_blocking_pool([hooks, offset]() -> Result<Reply> {
    if (!clipboard::paste_into_app_behind(hooks, offset)) return fail(clipboard::kPasteUnavailable);
    return commands::null_reply();
  });
}

}  // namespace

// The host keeps a pointer or reference to each part it is given, so all of them must outlive it
// and every capture thread started with it.
Host app_host(shell::Application& app, CaptureService& capture, clipboard::ClipboardState& clipboard) {
  Host host;
  host.capture = &capture;
  host.clipboard = &clipboard;
  host.emit = [&app](const std::optional<std::string>& window, const std::string& event,
                     const nlohmann::ordered_json& payload) {
    if (window) {
      app.emit_to_ordered(*window, event, payload);
    } else {
      app.emit_ordered(event, payload);
    }
  };
  host.foreground_app = clipboard::foreground_app;
  host.on_battery = [] { return ai::on_battery(); };
  // This copies the function as it is now. A host built before assembly has set `tray_refresh`
  // keeps an empty one, even if it is set later.
  host.refresh_tray_icon = capture.tray_refresh;
  // The clipboard is the X11 one.
  return host;
}

// Handlers that hand work to the blocking pool are registered as Async, the rest as Sync, so a new
// command that may block belongs in the first group. Each handler checks its arguments one after
// the other and returns the first error before it has changed anything.
void register_commands(commands::CommandTable& table, CaptureService& capture, clipboard::ClipboardState& clipboard,
                       windows::Presentation& presentation, strip::StripState& strip) {
  // A host is put together anew for each call, because the application comes from the call's
  // context. The lambda holds only two references, so the handlers below can each keep a copy.
  auto host_of = [&capture, &clipboard](CommandContext& c) { return app_host(c.app, capture, clipboard); };
  table.add("claim_capture_owner", Mode::Sync, [&capture](CommandContext& c) -> Result<Reply> {
    // The claiming window is taken from the call's context, not from an argument, so a page claims
    // only for the window it runs in.
    return reply_of(claim_capture_owner(capture, c.window()).to_json());
  });
  table.add("take_capture_bytes", Mode::Sync, [&capture](CommandContext& c) -> Result<Reply> {
    auto ticket = commands::arg<std::uint64_t>(c, "ticket");
    if (!ticket.ok()) return ticket.error();
    // A ticket works once: the frame leaves the service with this reply, and asking again for the
    // same ticket gives empty bytes, not an error.
    return Reply(take_capture_bytes(capture, *ticket));
  });
  table.add("report_capture_outcome", Mode::Sync, [host_of](CommandContext& c) -> Result<Reply> {
    auto source_app = commands::optional_arg<std::string>(c, "sourceApp");
    if (!source_app.ok()) return source_app.error();
    auto reason = commands::optional_arg<std::string>(c, "ignoredReason");
    if (!reason.ok()) return reason.error();
    return reply_of(report_capture_outcome(host_of(c), *source_app, *reason).to_json());
  });
  table.add("get_capture_state", Mode::Sync,
            [&capture](CommandContext& c) -> Result<Reply> { return reply_of(current_state(capture).to_json()); });
  table.add("set_capture_paused", Mode::Sync, [&capture, host_of](CommandContext& c) -> Result<Reply> {
    auto paused = commands::arg<bool>(c, "paused");
    if (!paused.ok()) return paused.error();
    auto minutes = commands::optional_arg<std::uint32_t>(c, "minutes");
    if (!minutes.ok()) return minutes.error();
    apply_capture_pause(host_of(c), *paused, *minutes);
    // The pause change emits no event, so this reply is how the caller learns the new status. It
    // must be read after the pause was applied.
    return reply_of(current_state(capture).to_json());
  });
  table.add("restart_clipboard_monitor", Mode::Sync, [host_of](CommandContext& c) -> Result<Reply> {
    return reply_of(restart_clipboard_monitor(host_of(c)).to_json());
  });
  table.add("log_capture_debug", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto event = commands::arg<std::string>(c, "event");
    if (!event.ok()) return event.error();
    auto fields = commands::arg<json>(c, "fields");
    if (!fields.ok()) return fields.error();
    log_capture_debug(*event, *fields);
    return commands::null_reply();
  });
  // Quitting waits for the copies the capture owner has queued; the owner answers with `quit_now`.
  table.add("quit_app", Mode::Sync, [&capture](CommandContext& c) -> Result<Reply> {
    request_quit(capture, c.app);
    return commands::null_reply();
  });
  table.add("quit_now", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    diagnostics::debug_line("setup", "quit: the queued copies are written, quitting now");
    // Exits without looking at `quit_requested` or at any queue, so the owner must call this only
    // once its copies are written.
    c.app.exit(0);
    return commands::null_reply();
  });
  // Taking the selection waits for the X server, and for the program that owned it, up to 2 s: off the
  // event loop, as paste_text's write.
  table.add("copy_text", Mode::Async, [&clipboard](CommandContext& c) -> Result<Reply> {
    auto text = commands::arg<std::string>(c, "text");
    if (!text.ok()) return text.error();
    auto html = commands::optional_arg<std::string>(c, "html");
    if (!html.ok()) return html.error();
    // Capturing the local arguments by reference works because the call waits for the task. If it
    // ever returned earlier, `text` and `html` would be gone while the write still used them.
    return on_blocking_pool(
        [&clipboard, &text, &html] { return from_status(clipboard::copy_text(clipboard, *text, *html)); });
  });
  // The owner of the clipboard may take its time or never answer: the event loop does not wait for it.
  table.add("read_clipboard", Mode::Async, [](CommandContext&) -> Result<Reply> {
    return on_blocking_pool([]() -> Result<Reply> {
      auto text = clipboard::read_clipboard_text();
      // No text becomes JSON null, which keeps it apart from an empty string.
      return text ? Reply(json(*text)) : Reply(json(nullptr));
    });
  });
  // The composer's "Paste image" where the webview offers no picture: the raw encoded bytes, or null.
  table.add("read_clipboard_image", Mode::Async, [](CommandContext&) -> Result<Reply> {
    return on_blocking_pool([]() -> Result<Reply> {
      auto picture = clipboard::read_clipboard_picture();
      if (!picture.ok()) return picture.error();
      // Three results are kept apart: a failed read is an error, a clipboard without a picture is
      // null, and a picture is sent as raw bytes.
      if (!picture->has_value()) return Reply(json(nullptr));
      return Reply(std::move(**picture));
    });
  });
  table.add("copy_image_data_url", Mode::Async, [&clipboard](CommandContext& c) -> Result<Reply> {
    auto data_url = commands::arg<std::string>(c, "dataUrl");
    if (!data_url.ok()) return data_url.error();
    return on_blocking_pool([&clipboard, url = std::move(*data_url)] {
      return from_status(clipboard::set_clipboard_image(clipboard, url));
    });
  });
  table.add("paste_text", Mode::Async, [&clipboard, &presentation, &strip](CommandContext& c) -> Result<Reply> {
    auto text = commands::arg<std::string>(c, "text");
    if (!text.ok()) return text.error();
    auto html = commands::optional_arg<std::string>(c, "html");
    if (!html.ok()) return html.error();
    auto plain = commands::arg<bool>(c, "plainText");
    if (!plain.ok()) return plain.error();
    auto offset = commands::optional_arg<std::uint64_t>(c, "cursorOffset");
    if (!offset.ok()) return offset.error();
    // The line records only lengths and flags, never the copied text. The length counts
    // characters, not bytes: "é" counts as 1 although it takes 2 bytes in UTF-8.
    diagnostics::debug_line(
        "strip", "paste command received: textChars=" +
                     std::to_string(g_utf8_strlen(text->data(), static_cast<gssize>(text->size()))) + " hasHtml=" +
                     (html->has_value() ? "true" : "false") + " plainText=" + (*plain ? "true" : "false") +
                     " cursorOffset=" + std::to_string(offset->value_or(0)));
    // With `plainText` set, a rich text that came along is left out of the write, so the program
    // pasted into finds only the plain one.
    const std::optional<std::string> written_html = *plain ? std::nullopt : *html;
    auto written = on_blocking_pool([&clipboard, &text, &written_html] {
      return from_status(clipboard::write_clipboard_flavors(clipboard, *text, written_html));
    });
    // The write has to be finished before the paste starts, or the program behind would receive
    // the earlier clipboard content. When it fails, nothing is pasted.
    if (!written.ok()) return written;
    diagnostics::debug_line("strip", "paste clipboard write succeeded");
    const std::uint64_t caret = offset->value_or(0);
    // The range is checked on the 64-bit value before narrowing. 4294967301 would otherwise shrink
    // to 5 and pass as a valid offset; here it gives 0, as a missing offset does.
    return paste_behind(c, presentation, strip, clipboard, std::move(*text),
                        caret <= kMaxCaretOffset ? static_cast<std::uint32_t>(caret) : 0);
  });
  table.add(
      "paste_image_data_url", Mode::Async, [&clipboard, &presentation, &strip](CommandContext& c) -> Result<Reply> {
        auto data_url = commands::arg<std::string>(c, "dataUrl");
        if (!data_url.ok()) return data_url.error();
        auto written = on_blocking_pool(
            [&clipboard, &data_url] { return from_status(clipboard::set_clipboard_image(clipboard, *data_url)); });
        if (!written.ok()) return written;
        // A picture has no text to share with PRIMARY and no caret to move, hence none and 0.
        return paste_behind(c, presentation, strip, clipboard, std::nullopt, 0);
      });
  table.add("paste_target_app", Mode::Sync, [&strip](CommandContext&) -> Result<Reply> {
    auto app = strip.foreground_app.lock();
    // A lock that fails and an application that was never recorded both answer null, so the caller
    // sees no error in either case.
    if (!app.ok() || !*app.value()) return commands::null_reply();
    return Reply(json(**app.value()));
  });
  table.add("image_pixel_hash_of", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (!c.call.has_binary_body()) return commands::null_reply();
    // The task reads the body in place through this pointer, without copying the picture. That
    // holds because the handler, and with it the call's context, stays until the task is done.
    shell::Bytes* body = &c.call.body();
    return on_blocking_pool([body]() -> Result<Reply> {
      auto hash = clipboard::image_pixel_hash_of_bytes(*body);
      return hash ? Reply(json(*hash)) : Reply(json(nullptr));
    });
  });
  table.add("image_fingerprint_of", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (!c.call.has_binary_body()) return commands::null_reply();
    shell::Bytes* body = &c.call.body();
    return on_blocking_pool([body]() -> Result<Reply> {
      auto print = clipboard::image_fingerprint_of_bytes(*body);
      // The fingerprint is raw bytes, which JSON cannot carry as they are, so it travels as base64
      // text. Null means that none could be made, or that the call had no binary body.
      return print ? Reply(json(base64::encode(*print))) : Reply(json(nullptr));
    });
  });
}

}  // namespace vondo::capture
