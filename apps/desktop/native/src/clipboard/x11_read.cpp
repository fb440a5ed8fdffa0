// Reading the X11 CLIPBOARD selection: conversions to our own window, INCR transfers, and the four
// flavours the snapshot reader asks for.
//
// Whatever the owner does, a read ends: each answer and each INCR chunk is waited for at most a second,
// a snapshot (or a single read) at most five seconds in all, and a new owner of the selection ends a
// read at once, its content being gone from the clipboard anyway.
#include <glib.h>

#include <algorithm>
#include <cstring>

#include "clipboard.hpp"
#include "clipboard/x11.hpp"
#include "diagnostics.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::clipboard {
namespace {

constexpr auto kOwnerAnswerWait = std::chrono::seconds(1);
constexpr auto kChunkWait = std::chrono::seconds(1);
constexpr auto kReadDeadline = std::chrono::seconds(5);
constexpr std::size_t kMaxReadBytes = 128u * 1024u * 1024u;
constexpr const char* kTag = "clipboard";
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

constexpr const char* kNoAnswer = "the clipboard owner did not answer";
constexpr const char* kStalled = "the clipboard owner stalled during an incremental transfer";
constexpr const char* kTooLong = "the clipboard owner took longer than 5 s";
constexpr const char* kChanged = "the clipboard changed during the read";
constexpr const char* kStopped = "the clipboard read was stopped";
constexpr const char* kLost = "the X11 connection was lost";

constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
constexpr const char* kImageTargets[] = {"image/png", "image/bmp",  "image/x-bmp", "image/jpeg",
                                         "image/gif", "image/webp", "image/tiff"};

bool offered(const std::vector<std::string>& targets, std::string_view name) {
  return std::find(targets.begin(), targets.end(), name) != targets.end();
}

std::string to_string(const shell::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/** Drops the NUL characters some owners put after the text. */
std::string without_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<std::string> convert(const std::string& bytes, const char* from) {
  gsize written = 0;
  shell::GErrorSlot error;
  shell::GCharPtr out(
      g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from, nullptr, &written, error.out()));
  if (!out) return std::nullopt;
  return std::string(out.get(), written);
}

bool is_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

/** Paths of a URI list ("#" lines are comments); none when a line is not a local file URI. */
std::optional<std::vector<std::string>> parse_uri_list(const std::string& body, bool gnome_format) {
  std::vector<std::string> paths;
  size_t start = 0;
  bool first = true;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = without_trailing_nuls(std::move(line));
    const bool is_first = std::exchange(first, false);
    if (line.empty() || line.front() == '#') continue;
    if (gnome_format && is_first && (line == "copy" || line == "cut")) continue;
    shell::GErrorSlot error;
    shell::GCharPtr path(g_filename_from_uri(line.c_str(), nullptr, error.out()));
    if (!path) {
      diagnostics::debug_line(kTag, "file list skipped: " + error.message("not a file URI"));
      return std::nullopt;
    }
    paths.emplace_back(path.get());
  }
  return paths;
}

}  // namespace

struct X11Clipboard::Impl {
  x11::DisplayPtr display;
  Window window = None;
  Atom clipboard = None;
  Atom targets = None;
  Atom incr = None;
  Atom property = None;
  int fixes_event_base = -1;  // XFixes tells this connection of every new owner; -1 without XFixes
  std::stop_token stop;
  x11::Clock::time_point deadline = x11::Clock::now() + kReadDeadline;  // of the current snapshot or read
  std::optional<Result<std::vector<std::string>>> offered_targets;      // cached for one snapshot
  bool given_up = false;  // a read of this snapshot was abandoned: the owner is not asked again

  ~Impl() {
    if (display && window != None && !x11::connection_lost(display.get())) XDestroyWindow(display.get(), window);
  }

  void start(x11::Clock::time_point now) {
    given_up = false;
    deadline = now + kReadDeadline;
  }

  /**
   * The next event, waited for until `step_deadline` (the owner's next step) or the read's deadline,
   * whichever comes first; fails with why the read is abandoned, `stalled` when the step was late.
   */
  Result<XEvent> next_event(x11::Clock::time_point step_deadline, const char* stalled) {
    Display* d = display.get();
    const bool read_deadline_first = deadline <= step_deadline;
    switch (x11::wait_for_events(d, std::min(step_deadline, deadline), stop)) {
      case x11::Wait::Ready:
        break;
      case x11::Wait::Timeout:
        return fail(read_deadline_first ? kTooLong : stalled);
      case x11::Wait::Lost:
        return fail(kLost);
      case x11::Wait::Stopped:
        return fail(kStopped);
    }
    XEvent event;
    XNextEvent(d, &event);
    if (fixes_event_base >= 0 && event.type == fixes_event_base + XFixesSelectionNotify) return fail(kChanged);
    return event;
  }

  /** Waits for the owner's answer to a conversion; true when it put the data in our property. */
  Result<bool> wait_for_answer(Atom target) {
    const auto step_deadline = x11::Clock::now() + kOwnerAnswerWait;
    for (;;) {
      auto event = next_event(step_deadline, kNoAnswer);
      if (!event.ok()) return event.error();
      if (event->type != SelectionNotify) continue;  // property changes of earlier transfers are stale
      const XSelectionEvent& answer = event->xselection;
      if (answer.requestor != window || answer.selection != clipboard || answer.target != target) continue;
      return answer.property != None;
    }
  }

  /** Collects an INCR transfer: one chunk per new value of our property, an empty one at the end. */
  Result<shell::Bytes> read_incremental() {
    Display* d = display.get();
    shell::Bytes data;
    for (;;) {
      const auto step_deadline = x11::Clock::now() + kChunkWait;
      bool chunk_ready = false;
      while (!chunk_ready) {
        auto event = next_event(step_deadline, kStalled);
        if (!event.ok()) return event.error();
        // Only a new value of our property is a chunk; our own deletions are not.
        chunk_ready = event->type == PropertyNotify && event->xproperty.window == window &&
                      event->xproperty.atom == property && event->xproperty.state == PropertyNewValue;
      }
      auto chunk = x11::read_property(d, window, property, true, kMaxReadBytes);
      if (!chunk.ok()) continue;  // a notification whose value is already gone
      XFlush(d);
      if (chunk->bytes.empty()) return data;
      if (data.size() + chunk->bytes.size() > kMaxReadBytes) {
        return fail("the clipboard data is larger than " + std::to_string(kMaxReadBytes) + " bytes");
      }
      data.insert(data.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
  }

  Result<shell::Bytes> transfer(const std::string& target_name) {
    Display* d = display.get();
    // Events of an earlier, abandoned transfer and news of owners that came before this read must not be
    // taken for this one: everything the server sent until now is let go.
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent stale;
      XNextEvent(d, &stale);
    }
    XDeleteProperty(d, window, property);
    const Atom target = x11::atom(d, target_name.c_str());
    XConvertSelection(d, clipboard, target, property, window, CurrentTime);
    XFlush(d);
    auto answered = wait_for_answer(target);
    if (!answered.ok()) return answered.error();
    if (!*answered) return fail("the clipboard has no " + target_name);
    auto first = x11::read_property(d, window, property, true, kMaxReadBytes);
    XFlush(d);
    if (!first.ok()) return first.error();
    if (first->type == incr) return read_incremental();
    return std::move(first->bytes);
  }

  Result<shell::Bytes> read(const std::string& target_name) {
    if (x11::connection_lost(display.get())) return fail(kLost);
    // An owner that let a read fail is not asked again until the next snapshot.
    if (given_up) return fail(kNoAnswer);
    auto result = x11::Clock::now() >= deadline ? Result<shell::Bytes>(fail(kTooLong)) : transfer(target_name);
    if (!result.ok()) {
      const std::string& why = result.message();
      if (why == kNoAnswer || why == kStalled || why == kTooLong || why == kChanged || why == kStopped ||
          why == kLost) {
        given_up = true;
        if (why != kStopped) diagnostics::debug_line(kTag, "read of " + target_name + " abandoned: " + why);
      }
    }
    return result;
  }

  const Result<std::vector<std::string>>& targets_offered() {
    if (!offered_targets) {
      auto raw = read("TARGETS");
      if (!raw.ok()) {
        offered_targets = Result<std::vector<std::string>>(raw.error());
      } else {
        std::vector<std::string> names;
        for (size_t i = 0; i + 4 <= raw->size(); i += 4) {
          std::uint32_t value;
          std::memcpy(&value, raw->data() + i, 4);
          names.push_back(x11::atom_name(display.get(), value));
        }
        offered_targets = Result<std::vector<std::string>>(std::move(names));
      }
    }
    return *offered_targets;
  }

  /**
   * Whether to ask for a target: only when offered. An owner that does not say what it offers is asked
   * for text alone; some answer every target with the same data.
   */
  bool worth_asking(std::string_view target) {
    const auto& targets = targets_offered();
    return targets.ok() && offered(*targets, target);
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(std::stop_token stop) {
  auto display = x11::open_display();
  if (!display.ok()) return display.error();
  auto impl = std::make_unique<Impl>();
  Display* d = display->get();
  impl->display = std::move(display.value());
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  if (impl->window == None) return fail("no window for the clipboard");
  XSelectInput(d, impl->window, PropertyChangeMask);
  impl->clipboard = x11::atom(d, "CLIPBOARD");
  impl->targets = x11::atom(d, "TARGETS");
  impl->incr = x11::atom(d, "INCR");
  impl->property = x11::atom(d, "VONDO_CLIPBOARD_READ");
  impl->stop = std::move(stop);
  int fixes_error_base = 0, major = 5, minor = 0;
  if (XFixesQueryExtension(d, &impl->fixes_event_base, &fixes_error_base) && XFixesQueryVersion(d, &major, &minor)) {
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), impl->clipboard, XFixesSetSelectionOwnerNotifyMask);
  } else {
    impl->fixes_event_base = -1;
  }
  XSync(d, False);
  if (x11::take_protocol_error(d)) return fail("no window for the clipboard");
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

void X11Clipboard::begin() {
  impl_->offered_targets.reset();
  impl_->start(x11::Clock::now());
}

Result<std::vector<std::string>> X11Clipboard::targets() {
  begin();
  return impl_->targets_offered();
}

Result<shell::Bytes> X11Clipboard::read(const std::string& target) {
  impl_->start(x11::Clock::now());
  return impl_->read(target);
}

bool X11Clipboard::marked_secret() {
  if (!impl_->worth_asking(kPasswordManagerHint)) return false;
  auto body = impl_->read(kPasswordManagerHint);
  // Only password managers offer the hint: one that cannot be read is taken to say "secret".
  if (!body.ok()) return true;
  const std::string value = without_trailing_nuls(to_string(*body));
  const auto first = value.find_first_not_of(" \t\r\n");
  const auto last = value.find_last_not_of(" \t\r\n");
  return first != std::string::npos && value.substr(first, last - first + 1) == "secret";
}

std::optional<std::vector<std::string>> X11Clipboard::file_list() {
  for (const char* target : {"text/uri-list", "x-special/gnome-copied-files"}) {
    const auto& targets = impl_->targets_offered();
    if (!targets.ok() || !offered(*targets, target)) continue;
    auto body = impl_->read(target);
    if (!body.ok()) continue;
    return parse_uri_list(to_string(*body), std::string_view(target) == "x-special/gnome-copied-files");
  }
  return std::nullopt;
}

std::optional<std::string> X11Clipboard::text() {
  const auto& targets = impl_->targets_offered();
  for (const char* target : kTextTargets) {
    if (targets.ok() ? !offered(*targets, target)
                     : std::string_view(target) != "UTF8_STRING" && std::string_view(target) != "STRING") {
      continue;
    }
    auto body = impl_->read(target);
    if (!body.ok()) continue;
    std::string text = without_trailing_nuls(to_string(*body));
    if (std::string_view(target) == "STRING") {
      auto converted = convert(text, "ISO-8859-1");
      if (converted) return converted;
      continue;
    }
    if (!is_utf8(text)) {
      diagnostics::debug_line(kTag, std::string("text skipped: ") + target + " is not UTF-8");
      continue;
    }
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> X11Clipboard::html() {
  if (!impl_->worth_asking("text/html")) return std::nullopt;
  auto body = impl_->read("text/html");
  if (!body.ok()) return std::nullopt;
  std::string html = to_string(*body);
  // Some browsers send UTF-16 with a byte-order mark.
  if (html.size() >= 2 && static_cast<unsigned char>(html[0]) == 0xff && static_cast<unsigned char>(html[1]) == 0xfe) {
    auto converted = convert(html.substr(2), "UTF-16LE");
    if (!converted) return std::nullopt;
    html = *converted;
  } else if (html.size() >= 2 && static_cast<unsigned char>(html[0]) == 0xfe &&
             static_cast<unsigned char>(html[1]) == 0xff) {
    auto converted = convert(html.substr(2), "UTF-16BE");
    if (!converted) return std::nullopt;
    html = *converted;
  }
  html = without_trailing_nuls(std::move(html));
  if (!is_utf8(html)) {
    diagnostics::debug_line(kTag, "html skipped: text/html is not UTF-8");
    return std::nullopt;
  }
  return html;
}

std::optional<Picture> X11Clipboard::image() {
  const auto& targets = impl_->targets_offered();
  if (!targets.ok()) return std::nullopt;
  std::vector<std::string> candidates;
  for (const char* target : kImageTargets) {
    if (offered(*targets, target)) candidates.emplace_back(target);
  }
  for (const auto& target : *targets) {
    if (target.rfind("image/", 0) == 0 && !offered(candidates, target)) candidates.push_back(target);
  }
  for (const auto& target : candidates) {
    auto body = impl_->read(target);
    if (!body.ok()) {
      diagnostics::debug_line(kTag, "image skipped: " + body.message());
      continue;
    }
    auto decoded = decode_picture(*body);
    if (!decoded.ok()) {
      diagnostics::debug_line(kTag, "image skipped: " + target + ": " + decoded.message());
      continue;
    }
    return apply_orientation(std::move(decoded->stored), decoded->orientation);
  }
  return std::nullopt;
}

}  // namespace vondo::clipboard
