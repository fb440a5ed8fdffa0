#include "gnome_shortcut.hpp"

#include <glib.h>

#include <vector>

#include "native.hpp"

namespace vondo::gnome_shortcut {
namespace {

struct Entry {
  const char* from;
  const char* to;
};

constexpr Entry kModifierTags[] = {
    {"alt", "<Alt>"},         {"option", "<Alt>"},        {"ctrl", "<Control>"},
    {"control", "<Control>"}, {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
    {"shift", "<Shift>"},     {"super", "<Super>"},       {"meta", "<Super>"},
    {"cmd", "<Super>"},       {"command", "<Super>"},
};

constexpr Entry kTagModifiers[] = {
    {"alt", "Alt"},           {"ctrl", "CmdOrCtrl"}, {"control", "CmdOrCtrl"},
    {"primary", "CmdOrCtrl"}, {"shift", "Shift"},    {"super", "Super"},
};

/** Accelerator key name and GNOME key name; the first row with a name wins either way. */
constexpr Entry kKeyNames[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Return", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
};

constexpr std::size_t kMaxNamedKeyBytes = 15;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

const char* modifier_tag(const std::string& piece) {
  const std::string lower = ascii_lower(piece);
  for (const Entry& entry : kModifierTags) {
    if (lower == entry.from) return entry.to;
  }
  return nullptr;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!g_ascii_isdigit(c)) return false;
  }
  return true;
}

std::optional<std::string> gnome_key(const std::string& piece) {
  if (piece.size() == 1 && g_ascii_isalnum(piece[0])) return std::string(1, g_ascii_tolower(piece[0]));
  if (piece.size() == 6 && piece.rfind("Digit", 0) == 0) return piece.substr(5);
  if (piece.size() == 4 && piece.rfind("Key", 0) == 0) return std::string(1, g_ascii_tolower(piece[3]));
  if (piece.size() > 1 && piece[0] == 'F' && all_digits(std::string_view(piece).substr(1))) return piece;
  if (piece.size() <= kMaxNamedKeyBytes) {
    for (const Entry& entry : kKeyNames) {
      if (g_ascii_strcasecmp(piece.c_str(), entry.from) == 0) return std::string(entry.to);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> to_gnome_binding(std::string_view accelerator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string piece = native::linux::trim_white_space(std::string(accelerator.substr(start, end - start)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string binding;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const char* tag = modifier_tag(pieces[i]);
    if (!tag) return std::nullopt;
    binding += tag;
  }
  auto key = gnome_key(pieces.back());
  if (!key) return std::nullopt;
  return binding + *key;
}

std::optional<std::string> from_gnome_binding(std::string_view binding) {
  std::string rest = native::linux::trim_white_space(std::string(binding));
  std::vector<std::string> modifiers;
  while (!rest.empty() && rest[0] == '<') {
    const size_t close = rest.find('>');
    if (close == std::string::npos) return std::nullopt;
    const std::string name = ascii_lower(std::string_view(rest).substr(1, close - 1));
    const char* modifier = nullptr;
    for (const Entry& entry : kTagModifiers) {
      if (name == entry.from) modifier = entry.to;
    }
    if (!modifier) return std::nullopt;
    modifiers.emplace_back(modifier);
    rest.erase(0, close + 1);
  }
  if (modifiers.empty() || rest.empty()) return std::nullopt;
  std::string key = rest;
  if (key.size() == 1) {
    key[0] = g_ascii_toupper(key[0]);
  } else {
    for (const Entry& entry : kKeyNames) {
      if (key == entry.to) {
        key = entry.from;
        break;
      }
    }
  }
  std::string accelerator;
  for (const auto& modifier : modifiers) accelerator += modifier + "+";
  return accelerator + key;
}

}  // namespace vondo::gnome_shortcut
