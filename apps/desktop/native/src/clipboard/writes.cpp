// Writing clips back to the clipboard: text with an optional HTML flavour, and pictures from data URLs.
// Every successful write leaves self-write marks so that the capture thread does not take it back.
#include <glib.h>

#include <algorithm>

#include "base64.hpp"
#include "clipboard.hpp"
#include "clipboard/picture_read.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::clipboard {
namespace {

std::shared_ptr<const shell::Bytes> bytes_of(std::string_view text) {
  return std::make_shared<const shell::Bytes>(text.begin(), text.end());
}

std::vector<Flavor> text_flavors(const std::string& text) {
  auto utf8 = bytes_of(text);
  return {
      {"UTF8_STRING", utf8}, {"text/plain;charset=utf-8", utf8},      {"text/plain", utf8},
      {"TEXT", utf8},        {"STRING", bytes_of(latin1_text(text))},
  };
}

}  // namespace

std::string latin1_text(std::string_view text) {
  // One pass over the UTF-8: glib's conversion with a fallback took some two seconds a megabyte of a
  // text with characters outside Latin-1, which every long copy back waited for.
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    if (static_cast<unsigned char>(*at) < 0x80) {  // ASCII, NUL included, as it is
      out += *at++;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += '?';
      ++at;  // a byte that begins no character
      continue;
    }
    out += c <= 0xFF ? static_cast<char>(c) : '?';
    at = g_utf8_next_char(at);
  }
  return out;
}

Status write_clipboard_flavors(ClipboardState& state, const std::string& text, const std::optional<std::string>& html) {
  if (auto opened = state.owner.ensure_started(); !opened.ok())
    return fail("Clipboard unavailable: " + opened.message());
  std::vector<Flavor> flavors;
  if (html) flavors.push_back({"text/html", bytes_of(*html)});
  for (auto& flavor : text_flavors(text)) flavors.push_back(std::move(flavor));
  // Marked before the selection is taken: the capture thread reads the new owner as soon as it sees the
  // change, and must find the mark then, however late this thread runs again.
  std::vector<std::string> marks;
  if (html) marks.push_back(signature_for("html", *html));
  marks.push_back(signature_for("text", text));
  for (const auto& mark : marks) mark_self_write(state, mark);
  if (auto written = state.owner.own(std::move(flavors)); !written.ok()) {
    for (const auto& mark : marks) forget_self_write(state, mark);
    return fail("Clipboard write failed: " + written.message());
  }
  return ok_status();
}

Status copy_text(ClipboardState& state, const std::string& text, const std::optional<std::string>& html) {
  return write_clipboard_flavors(state, text, html);
}

Status write_primary_text(ClipboardState& state, const std::string& text) {
  if (auto opened = state.primary.ensure_started(); !opened.ok())
    return fail("Clipboard unavailable: " + opened.message());
  if (auto written = state.primary.own(text_flavors(text)); !written.ok()) {
    return fail("Clipboard write failed: " + written.message());
  }
  return ok_status();
}

Status set_clipboard_image(ClipboardState& state, std::string_view data_url) {
  const size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Expected a data URL with base64 image data");
  auto bytes = base64::decode(data_url.substr(comma + 1));
  if (!bytes.ok()) return fail("Unable to decode image data: " + bytes.message());
  auto decoded = decode_picture(*bytes);
  if (!decoded.ok()) return fail("Unable to decode image: " + decoded.message());
  const Picture upright = apply_orientation(std::move(decoded->stored), decoded->orientation);
  const std::string hash = image_perceptual_hash(upright);
  auto png = encode_png(upright);
  if (!png.ok()) return fail("Unable to decode image: " + png.message());
  if (auto opened = state.owner.ensure_started(); !opened.ok()) return opened;
  auto shared = std::make_shared<const shell::Bytes>(std::move(png.value()));
  const std::string mark =
      signature_for("image", hash + ":" + std::to_string(upright.width) + "x" + std::to_string(upright.height));
  mark_self_write(state, mark);  // before the selection is taken, as for text
  if (auto written = state.owner.own({{"image/png", shared}}); !written.ok()) {
    forget_self_write(state, mark);
    return written;
  }
  return ok_status();
}

std::optional<std::string> read_clipboard_text() {
  auto clipboard = X11Clipboard::open();
  if (!clipboard.ok()) return std::nullopt;
  (*clipboard)->begin();
  return (*clipboard)->text();
}

Result<std::optional<shell::Bytes>> read_clipboard_picture() {
  auto clipboard = X11Clipboard::open();
  if (!clipboard.ok()) return std::optional<shell::Bytes>{};
  (*clipboard)->begin();
  auto targets = (*clipboard)->targets();
  if (!targets.ok()) return std::optional<shell::Bytes>{};
  for (const char* wanted : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"}) {
    if (std::find(targets->begin(), targets->end(), wanted) == targets->end()) continue;
    auto bytes = (*clipboard)->read(wanted);
    if (!bytes.ok() || bytes->empty()) continue;
    if (bytes->size() > kMaxReadPictureBytes) return fail("That image is too large.");
    return std::optional<shell::Bytes>(std::move(*bytes));
  }
  return std::optional<shell::Bytes>{};
}

}  // namespace vondo::clipboard
