// The capture, clipboard and paste commands of the command table.
#include <future>

#include <glib.h>

#include "capture.hpp"
#include "diagnostics.hpp"
#include "lib/command_table.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"

namespace vondo::capture {
namespace {

using json = nlohmann::json;
using lib::CommandContext;
using lib::Mode;
using lib::Reply;

constexpr std::uint64_t kMaxCaretOffset = 2048;

/** Records reach the windows with their keys in the order they were written. */
Reply reply_of(const nlohmann::ordered_json& value) { return Reply(value); }

Result<Reply> from_status(const Status& status) {
  if (!status.ok()) return status.error();
  return lib::null_reply();
}

/** Runs `work` on the blocking pool and waits for it; a failure of the task is its error text. */
Result<Reply> on_blocking_pool(std::function<Result<Reply>()> work) {
  return shell::on_blocking_pool(std::move(work), "task failed: ");
}

/** The paste after a successful write; false becomes the paste-unavailable error. */
Result<Reply> paste_behind(CommandContext& c, std::uint32_t offset) {
  clipboard::PasteHooks hooks = clipboard::app_paste_hooks(c.app, c.state, c.window());
  return on_blocking_pool([hooks, offset]() -> Result<Reply> {
    if (!clipboard::paste_into_app_behind(hooks, offset)) return fail(clipboard::kPasteUnavailable);
    return lib::null_reply();
  });
}

}  // namespace

Host app_host(shell::Application& app, AppState& state) {
  Host host;
  host.state = &state;
  host.emit = [&app](const std::optional<std::string>& window, const std::string& event,
                     const nlohmann::ordered_json& payload) {
    if (window) {
      app.emit_to_ordered(*window, event, payload);
    } else {
      app.emit_ordered(event, payload);
    }
  };
  host.foreground_app = clipboard::foreground_app;
  // The tray and the power probe arrive with the desktop integration; the clipboard is the X11 one.
  return host;
}

void register_commands(lib::CommandTable& table) {
  table.add("claim_capture_owner", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    return reply_of(claim_capture_owner(c.state, c.window()).to_json());
  });
  table.add("take_capture_bytes", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto ticket = lib::arg<std::uint64_t>(c, "ticket");
    if (!ticket.ok()) return ticket.error();
    return Reply(take_capture_bytes(c.state, *ticket));
  });
  table.add("report_capture_outcome", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto source_app = lib::optional_arg<std::string>(c, "sourceApp");
    if (!source_app.ok()) return source_app.error();
    auto reason = lib::optional_arg<std::string>(c, "ignoredReason");
    if (!reason.ok()) return reason.error();
    return reply_of(report_capture_outcome(app_host(c.app, c.state), *source_app, *reason).to_json());
  });
  table.add("get_capture_state", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    return reply_of(current_state(c.state).to_json());
  });
  table.add("set_capture_paused", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto paused = lib::arg<bool>(c, "paused");
    if (!paused.ok()) return paused.error();
    auto minutes = lib::optional_arg<std::uint32_t>(c, "minutes");
    if (!minutes.ok()) return minutes.error();
    apply_capture_pause(app_host(c.app, c.state), *paused, *minutes);
    return reply_of(current_state(c.state).to_json());
  });
  table.add("restart_clipboard_monitor", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    return reply_of(restart_clipboard_monitor(app_host(c.app, c.state)).to_json());
  });
  table.add("log_capture_debug", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto event = lib::arg<std::string>(c, "event");
    if (!event.ok()) return event.error();
    auto fields = lib::arg<json>(c, "fields");
    if (!fields.ok()) return fields.error();
    log_capture_debug(*event, *fields);
    return lib::null_reply();
  });
  table.add("copy_text", Mode::Inline, [](CommandContext& c) -> Result<Reply> {
    auto text = lib::arg<std::string>(c, "text");
    if (!text.ok()) return text.error();
    auto html = lib::optional_arg<std::string>(c, "html");
    if (!html.ok()) return html.error();
    return from_status(clipboard::copy_text(c.state, *text, *html));
  });
  // The owner of the clipboard may take its time or never answer: the event loop does not wait for it.
  table.add("read_clipboard", Mode::Async, [](CommandContext&) -> Result<Reply> {
    return on_blocking_pool([]() -> Result<Reply> {
      auto text = clipboard::read_clipboard_text();
      return text ? Reply(json(*text)) : Reply(json(nullptr));
    });
  });
  table.add("copy_image_data_url", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto data_url = lib::arg<std::string>(c, "dataUrl");
    if (!data_url.ok()) return data_url.error();
    AppState& state = c.state;
    return on_blocking_pool([&state, url = std::move(*data_url)] { return from_status(clipboard::set_clipboard_image(state, url)); });
  });
  table.add("paste_text", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto text = lib::arg<std::string>(c, "text");
    if (!text.ok()) return text.error();
    auto html = lib::optional_arg<std::string>(c, "html");
    if (!html.ok()) return html.error();
    auto plain = lib::arg<bool>(c, "plainText");
    if (!plain.ok()) return plain.error();
    auto offset = lib::optional_arg<std::uint64_t>(c, "cursorOffset");
    if (!offset.ok()) return offset.error();
    diagnostics::debug_line("strip", "paste command received: textChars=" +
                                         std::to_string(g_utf8_strlen(text->data(), static_cast<gssize>(text->size()))) +
                                         " hasHtml=" + (html->has_value() ? "true" : "false") +
                                         " plainText=" + (*plain ? "true" : "false") +
                                         " cursorOffset=" + std::to_string(offset->value_or(0)));
    const std::optional<std::string> written_html = *plain ? std::nullopt : *html;
    AppState& state = c.state;
    auto written = on_blocking_pool([&state, &text, &written_html] {
      return from_status(clipboard::write_clipboard_flavors(state, *text, written_html));
    });
    if (!written.ok()) return written;
    diagnostics::debug_line("strip", "paste clipboard write succeeded");
    const std::uint64_t caret = offset->value_or(0);
    return paste_behind(c, caret <= kMaxCaretOffset ? static_cast<std::uint32_t>(caret) : 0);
  });
  table.add("paste_image_data_url", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto data_url = lib::arg<std::string>(c, "dataUrl");
    if (!data_url.ok()) return data_url.error();
    AppState& state = c.state;
    auto written = on_blocking_pool([&state, &data_url] { return from_status(clipboard::set_clipboard_image(state, *data_url)); });
    if (!written.ok()) return written;
    return paste_behind(c, 0);
  });
  table.add("image_pixel_hash_of", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (!c.call.has_binary_body()) return lib::null_reply();
    shell::Bytes* body = &c.call.body();
    return on_blocking_pool([body]() -> Result<Reply> {
      auto hash = clipboard::image_pixel_hash_of_bytes(*body);
      return hash ? Reply(json(*hash)) : Reply(json(nullptr));
    });
  });
  table.add("image_fingerprint_of", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    if (!c.call.has_binary_body()) return lib::null_reply();
    shell::Bytes* body = &c.call.body();
    return on_blocking_pool([body]() -> Result<Reply> {
      auto print = clipboard::image_fingerprint_of_bytes(*body);
      return print ? Reply(json(clipboard::base64_encode(*print))) : Reply(json(nullptr));
    });
  });
}

}  // namespace vondo::capture
