// Small Unicode helpers shared by the file-name and desktop-entry rules of this module.
// No state; any thread.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace vondo::os_integration::text {

/** The Unicode White_Space property. */
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/** The text's characters; a byte that starts no valid UTF-8 sequence reads as U+FFFD. */
inline std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(U'\uFFFD');
      ++at;
      continue;
    }
    out.push_back(static_cast<char32_t>(c));
    at = g_utf8_next_char(at);
  }
  return out;
}

inline std::string encode_utf8(std::u32string_view text) {
  std::string out;
  char buffer[6];
  for (char32_t c : text) out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  return out;
}

/** The text without Unicode white space at either end. */
inline std::string trim(std::string_view utf8) {
  std::u32string chars = decode_utf8(utf8);
  std::u32string_view view = chars;
  while (!view.empty() && is_white_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_white_space(view.back())) view.remove_suffix(1);
  return encode_utf8(view);
}

/** Full Unicode lower-casing. */
inline std::string lower(std::string_view utf8) {
  gchar* lowered = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

}  // namespace vondo::os_integration::text
