// Which key pastes into the focused application: Ctrl+V in most, the terminals' own paste key in a
// terminal, where Ctrl+V reaches the shell as "insert the next key literally". The terminals are those
// smart paste knows (the front end's list; testdata/terminal-apps.json holds both).
#include <algorithm>
#include <array>
#include <cctype>

#include "clipboard.hpp"

namespace vondo::clipboard {
namespace {

struct Terminal {
  std::string_view key;
  PasteKey paste;
};

constexpr PasteKey kShift = PasteKey::ControlShiftV;
// xterm and the rxvt family paste PRIMARY with Shift+Insert and bind nothing to Ctrl+Shift+V by default.
constexpr PasteKey kInsert = PasteKey::ShiftInsert;

constexpr std::array<Terminal, 47> kTerminals = {{
    {"windowsterminal", kShift},
    {"wt", kShift},
    {"cmd", kShift},
    {"powershell", kShift},
    {"pwsh", kShift},
    {"conhost", kShift},
    {"alacritty", kShift},
    {"wezterm-gui", kShift},
    {"wezterm", kShift},
    {"kitty", kShift},
    {"hyper", kShift},
    {"warp", kShift},
    {"ghostty", kShift},
    {"iterm2", kShift},
    {"iterm", kShift},
    {"terminal", kShift},
    {"apple_terminal", kShift},
    {"gnome-terminal", kShift},
    {"gnome-terminal-server", kShift},
    {"konsole", kShift},
    {"xterm", kInsert},
    {"urxvt", kInsert},
    {"tilix", kShift},
    {"foot", kShift},
    // Linux window classes and application ids, as the focused window names them.
    {"org.gnome.terminal", kShift},
    {"org.gnome.console", kShift},
    {"kgx", kShift},
    {"org.gnome.ptyxis", kShift},
    {"ptyxis", kShift},
    {"org.kde.konsole", kShift},
    {"com.gexperts.tilix", kShift},
    {"xfce4-terminal", kShift},
    {"mate-terminal", kShift},
    {"lxterminal", kShift},
    {"qterminal", kShift},
    {"terminator", kShift},
    {"terminology", kShift},
    {"org.wezfurlong.wezterm", kShift},
    {"st-256color", kShift},
    {"rxvt", kInsert},
    {"sakura", kShift},
    {"guake", kShift},
    {"tilda", kShift},
    {"yakuake", kShift},
    {"footclient", kShift},
    {"com.raggesilver.blackbox", kShift},
    {"com.mitchellh.ghostty", kShift},
}};

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ends_with_any_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

}  // namespace

std::optional<std::string> app_key(std::string_view identifier) {
  const size_t slash = identifier.find_last_of("/\\");
  std::string_view segment = trimmed(slash == std::string_view::npos ? identifier : identifier.substr(slash + 1));
  for (std::string_view suffix : {".exe", ".app"}) {
    if (ends_with_any_case(segment, suffix)) segment.remove_suffix(suffix.size());
  }
  segment = trimmed(segment);
  if (segment.empty()) return std::nullopt;
  std::string key(segment);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

std::optional<PasteKey> terminal_paste_key(const std::optional<std::string>& app) {
  if (!app) return std::nullopt;
  const auto key = app_key(*app);
  if (!key) return std::nullopt;
  for (const Terminal& terminal : kTerminals) {
    if (terminal.key == *key) return terminal.paste;
  }
  return std::nullopt;
}

PasteKey paste_key_for(const std::optional<std::string>& app) {
  return terminal_paste_key(app).value_or(PasteKey::ControlV);
}

const char* paste_key_label(PasteKey key) {
  switch (key) {
    case PasteKey::ControlShiftV:
      return "Ctrl+Shift+V";
    case PasteKey::ShiftInsert:
      return "Shift+Insert";
    case PasteKey::ControlV:
      break;
  }
  return "Ctrl+V";
}

}  // namespace vondo::clipboard
