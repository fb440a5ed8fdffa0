// The application that has the keyboard focus, as the X server's window properties name it. Everything
// read here was written by another program: it is only ever passed on as a name, and only when it is
// short, valid UTF-8.
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clipboard.hpp"
#include "clipboard/x11.hpp"

namespace vondo::clipboard {
namespace {

constexpr std::size_t kMaxNameBytes = 1024;  // a longer WM_CLASS or host name is not taken for a name
constexpr int kMaxParents = 16;

bool is_blank(std::string_view piece) {
  if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
  for (const char* p = piece.data(); p < piece.data() + piece.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isspace(c) && c != 0x0b && c != 0x85) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

/** A window named by a format-32 property (the first item); none when absent or zero. */
std::optional<Window> window_property(Display* d, Window window, Atom property) {
  auto read = x11::read_property(d, window, property, false, 64);
  if (!read.ok() || read->format != 32 || read->bytes.size() < 4) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, read->bytes.data(), 4);
  if (value == 0) return std::nullopt;
  return static_cast<Window>(value);
}

/** The active window, else the window with the input focus and its ancestors up to the root. */
std::vector<Window> focused_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  if (auto active = window_property(d, root, x11::atom(d, "_NET_ACTIVE_WINDOW"))) return {*active};
  std::vector<Window> out;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (int step = 0; step < kMaxParents && focus != None && focus != PointerRoot && focus != root; ++step) {
    out.push_back(focus);
    Window parent = None, tree_root = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, focus, &tree_root, &parent, &children, &count)) break;
    if (children) XFree(children);
    focus = parent;
  }
  return out;
}

/** Whether the window's client runs on this machine (WM_CLIENT_MACHINE names this host, or nothing). */
bool runs_here(Display* d, Window window) {
  auto machine = x11::read_property(d, window, XA_WM_CLIENT_MACHINE, false, kMaxNameBytes);
  if (!machine.ok()) return true;
  std::string name(machine->bytes.begin(), machine->bytes.end());
  while (!name.empty() && name.back() == '\0') name.pop_back();
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return name == host;
}

/** The process name of the window's _NET_WM_PID, as /proc gives it; none when unknown or elsewhere. */
std::optional<std::string> process_name(Display* d, Window window) {
  auto pid = window_property(d, window, x11::atom(d, "_NET_WM_PID"));
  if (!pid || *pid > static_cast<Window>(INT_MAX) || !runs_here(d, window)) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(*pid);
  std::string name;
  std::ifstream comm(dir + "/comm");
  if (comm) name = trimmed(std::string(std::istreambuf_iterator<char>(comm), std::istreambuf_iterator<char>()));
  if (name.empty()) {
    // Without the short name, the executable's file name.
    char target[PATH_MAX];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string path(target, static_cast<size_t>(n));
      name = trimmed(path.substr(path.rfind('/') + 1));
    }
  }
  if (name.empty() || name.size() > kMaxNameBytes ||
      !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::optional<std::string> class_of_wm_class(std::string_view bytes) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    if (!piece.empty() && !is_blank(piece)) last = piece;
    start = end + 1;
  }
  if (!last || !g_utf8_validate(last->data(), static_cast<gssize>(last->size()), nullptr)) return std::nullopt;
  return std::string(*last);
}

std::optional<std::string> foreground_app() {
  auto opened = x11::open_display();
  if (!opened.ok()) return std::nullopt;
  Display* d = opened->get();
  const std::vector<Window> windows = focused_windows(d);
  std::optional<std::string> found;
  for (Window window : windows) {
    auto wm_class = x11::read_property(d, window, XA_WM_CLASS, false, kMaxNameBytes);
    if (wm_class.ok() && wm_class->format == 8) {
      found = class_of_wm_class(
          std::string_view(reinterpret_cast<const char*>(wm_class->bytes.data()), wm_class->bytes.size()));
    }
    if (found) break;
  }
  for (size_t i = 0; !found && i < windows.size(); ++i) found = process_name(d, windows[i]);
  x11::take_protocol_error(d);  // a window that went away meanwhile
  return found;
}

}  // namespace vondo::clipboard
