/*
 * Chooses start-up variables for the toolkit and WebKit from the session, the sandbox and the
 * machine, and sets them through the `Environment` it is given. Files are reached only through a
 * `FileReader`, and one that can't be read counts as no evidence. The AppImage and display steps
 * can both set WEBKIT_DISABLE_COMPOSITING_MODE; whichever runs first wins, since the other then
 * finds it present. A variable has to be set before the library that reads it starts.
 */
#include "environment.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace vondo::environment {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool equals_ignoring_case(const std::string& a, const char* b) { return ascii_lower(a) == ascii_lower(b); }

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty text gives one empty piece, so
// callers must expect them.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

bool is_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Must be lower case, because they are searched for in lowered text.
constexpr const char* kVmMarkers[] = {"virtualbox", "vmware", "qemu", "kvm", "virtual machine", "microsoft corporation",
                                      "parallels"};
constexpr const char* kDmiFiles[] = {"/sys/class/dmi/id/product_name", "/sys/class/dmi/id/sys_vendor",
                                     "/sys/devices/virtual/dmi/id/product_name",
                                     "/sys/devices/virtual/dmi/id/sys_vendor"};

/** The interface list of the first readable GNOME portal description, or nullopt. */
std::optional<std::string> portal_interfaces(const Environment& env, const FileReader& files) {
  // The directories used when XDG_DATA_DIRS is unset, empty or not UTF-8; a usable value replaces
  // them and is not added to them.
  std::string search = "/usr/local/share:/usr/share";
  if (auto dirs = env.text("XDG_DATA_DIRS"); dirs && !dirs->empty()) search = *dirs;
  for (const auto& dir : split(search, ':')) {
    // An empty entry would turn into a path directly under the root directory.
    if (dir.empty()) continue;
    auto text = files(dir + "/xdg-desktop-portal/portals/gnome.portal");
    if (!text) continue;
    for (auto line : split(*text, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // `rfind` with position 0 matches at the line's start only, and 11 is the length of
      // "Interfaces=".
      if (line.rfind("Interfaces=", 0) == 0) return line.substr(11);
    }
    return std::nullopt;  // the first readable file decides, even without an interface line
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Environment::text(const std::string& name) const {
  auto value = get(name);
  if (!value || !is_utf8(*value)) return std::nullopt;
  return value;
}

bool Environment::non_empty_text(const std::string& name) const {
  auto value = text(name);
  return value && !value->empty();
}

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  // Copied into a string below, because a later `setenv` may invalidate the pointer that `getenv`
  // returns.
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Overwrites an existing value, so rules that must respect the user's setting check `present`
// first.
void ProcessEnvironment::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

FileReader files_under(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  // With its trailing slashes gone, root "/" becomes empty and "/proc/x" stays as it is, while
  // "/tmp/fake/" gives "/tmp/fake/proc/x". Paths must therefore begin with a slash.
  return [root](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(root + path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads until the end instead of asking for the size, which /proc files report as 0.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_utf8(text)) return std::nullopt;
    return text;
  };
}

// One hit is enough: a WSL variable (even an empty one), a marker within a DMI file, or
// "microsoft" in the kernel release. A vendor file holding "QEMU" is lowered to "qemu" and
// matches; if nothing is readable the answer is false.
bool linux_is_virtual_machine(const Environment& env, const FileReader& files) {
  if (env.present("WSL_INTEROP") || env.present("WSL_DISTRO_NAME")) return true;
  for (const char* path : kDmiFiles) {
    auto text = files(path);
    if (!text) continue;
    std::string lowered = ascii_lower(*text);
    for (const char* marker : kVmMarkers) {
      if (lowered.find(marker) != std::string::npos) return true;
    }
  }
  auto release = files("/proc/sys/kernel/osrelease");
  return release && ascii_lower(*release).find("microsoft") != std::string::npos;
}

void configure_linux_appimage_runtime(Environment& env, const FileReader& files) {
  if (!env.present("APPIMAGE")) return;
  // Taken raw, not as text, so a path that is not UTF-8 is carried over byte for byte.
  auto gio_extra = env.get("GIO_EXTRA_MODULES");
  const bool virtual_machine = linux_is_virtual_machine(env, files);
  std::vector<std::pair<std::string, std::string>> candidates = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  if (virtual_machine) candidates.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  if (gio_extra) candidates.emplace_back("GIO_MODULE_DIR", *gio_extra);
  for (const auto& [name, value] : candidates) {
    if (!env.present(name)) env.set(name, value);
  }
}

void configure_webkit_memory(Environment& env) {
  for (const auto& [name, value] : {std::pair{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
                                    std::pair{"JSC_useGenerationalGC", "0"}, std::pair{"JSC_numberOfGCMarkers", "2"}}) {
    if (!env.present(name)) env.set(name, value);
  }
}

void configure_linux_display_backend(Environment& env, const FileReader& files) {
  auto interfaces = portal_interfaces(env, files);
  // Without a portal description shortcuts are assumed to work, so only a readable file that lacks
  // the entry can lead to the switch to X11.
  const bool portal_has_shortcuts = !interfaces || interfaces->find("GlobalShortcuts") != std::string::npos;
  const bool sandboxed = is_sandboxed(env);
  bool wayland = false;
  if (auto type = env.text("XDG_SESSION_TYPE"); type && equals_ignoring_case(*type, "wayland")) {
    wayland = true;
  } else {
    wayland = env.non_empty_text("WAYLAND_DISPLAY");
  }
  bool gnome = false;
  if (auto desktop = env.text("XDG_CURRENT_DESKTOP")) {
    // The variable is a colon-separated list: "ubuntu:GNOME" counts as GNOME.
    for (const auto& entry : split(*desktop, ':')) gnome = gnome || equals_ignoring_case(entry, "gnome");
  }

  bool x11 = false;
  // DISPLAY must be set because the x11 backend needs an X server to connect to, which on Wayland
  // is XWayland. A backend already chosen is respected, though an empty GDK_BACKEND counts as no
  // choice.
  if (wayland && gnome && env.non_empty_text("DISPLAY") && !env.non_empty_text("GDK_BACKEND") && !sandboxed &&
      !portal_has_shortcuts) {
    env.set("GDK_BACKEND", "x11");
    x11 = true;
  } else if (env.non_empty_text("GDK_BACKEND")) {
    if (!equals_ignoring_case(*env.text("GDK_BACKEND"), "x11")) return;
    x11 = true;
  } else if (auto type = env.text("XDG_SESSION_TYPE"); type && equals_ignoring_case(*type, "x11")) {
    x11 = true;
  } else if (env.non_empty_text("DISPLAY")) {
    // With both displays set and no session type to decide, the session is taken for Wayland.
    x11 = !env.non_empty_text("WAYLAND_DISPLAY");
  } else {
    return;
  }

  // The machine check comes last because it may read several files.
  if (x11 && !env.present("WEBKIT_DISABLE_COMPOSITING_MODE") && linux_is_virtual_machine(env, files)) {
    env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  }
}

bool is_sandboxed(const Environment& env) { return env.present("FLATPAK_ID") || env.present("SNAP"); }

}  // namespace vondo::environment
