/*
 * Derives the session type and desktop name from environment variables, trying each source in a
 * fixed order. Both answers use the same Unicode-aware trimming, but the session type uses it only
 * to detect a blank value and returns the original text, while the desktop name comes back
 * trimmed. The overloads without an argument read the process environment.
 */
#include "native.hpp"

#include <glib.h>

#include "environment.hpp"

namespace vondo::native::linux {

std::string trim_white_space(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back by whole characters, because white space such as U+3000 takes three bytes.
    const char* previous = g_utf8_find_prev_char(begin, end);
    if (!previous || !g_unichar_isspace(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return std::string(begin, end);
}

std::optional<std::string> session_type(const environment::Environment& env) {
  if (auto type = env.text("XDG_SESSION_TYPE"); type && !trim_white_space(*type).empty()) return type;
  if (env.text("WAYLAND_DISPLAY")) return "wayland";
  if (env.text("DISPLAY")) return "x11";
  return std::nullopt;
}

std::optional<std::string> session_type() { return session_type(environment::ProcessEnvironment()); }

std::optional<std::string> desktop_name(const environment::Environment& env) {
  auto taken = env.text("XDG_CURRENT_DESKTOP");
  if (!taken) taken = env.text("DESKTOP_SESSION");
  if (!taken) return std::nullopt;
  std::string name = trim_white_space(*taken);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> desktop_name() { return desktop_name(environment::ProcessEnvironment()); }

}  // namespace vondo::native::linux
