/*
 * Converts accelerators to and from GNOME's notation and keeps one custom keybinding in GNOME's
 * settings by running `gsettings`. Installing writes the keybinding's own keys first, then lists
 * its path, then reads everything back; removing unlists the path before resetting the keys. Both
 * end in `refresh`, which stores what was read in a locked slot, and `installed` answers from that
 * slot without starting a process. Errors from the tool travel up as message texts, except while
 * reading back, where they count as no shortcut.
 */
#include "gnome_shortcut.hpp"

#include <glib.h>

#include <filesystem>
#include <vector>

#include "environment.hpp"
#include "linux_portal.hpp"
#include "native.hpp"
#include "shell/guarded.hpp"

namespace vondo::gnome_shortcut {
namespace {

// A row is matched on one column and answers with the other; the key name table is searched in
// both directions.
struct Entry {
  const char* from;
  const char* to;
};

// The left column must be lower case, since `modifier_tag` lowers the piece first. "cmd" alone
// means Super, while "cmdorctrl" means Control.
constexpr Entry kModifierTags[] = {
    {"alt", "<Alt>"},         {"option", "<Alt>"},        {"ctrl", "<Control>"},
    {"control", "<Control>"}, {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
    {"shift", "<Shift>"},     {"super", "<Super>"},       {"meta", "<Super>"},
    {"cmd", "<Super>"},       {"command", "<Super>"},
};

// Several tags share one name, so a round trip may change the spelling: "<Primary>" reads as
// "CmdOrCtrl", which is written back as "<Control>".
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

// Longer pieces skip the table. The longest name there has 12 bytes; one of more than 15 would
// never be found unless this grows too.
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

// Code-like names are cut down to the character: "Digit5" gives "5" and "KeyV" gives "v", while
// "F12" stays as it is. These prefixes are matched with their case; the names in the table are
// not.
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
  // `<=` lets an empty last piece be visited too; `start` then passes the size and ends the loop.
  // Empty pieces are dropped here, whereas `parse_accelerator` in hotkeys.cpp rejects them.
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string piece = native::linux::trim_white_space(std::string(accelerator.substr(start, end - start)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  // At least one modifier and a key are needed, so a lone "F5" gives none.
  if (pieces.size() < 2) return std::nullopt;
  std::string binding;
  // Everything before the last piece must be a modifier, written in the order given: "Shift+Enter"
  // becomes "<Shift>" and then "Return".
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
    // Removing the tag brings the next one to the front; what remains after the last tag is the
    // key.
    rest.erase(0, close + 1);
  }
  // Also catches an empty binding, which has neither tag nor key.
  if (modifiers.empty() || rest.empty()) return std::nullopt;
  std::string key = rest;
  if (key.size() == 1) {
    key[0] = g_ascii_toupper(key[0]);
  } else {
    for (const Entry& entry : kKeyNames) {
      // The first matching row wins, so "Return" reads as "Enter". A name without a row, such as
      // "F5", is kept unchanged.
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

/** What the last refresh found; none until one has run. Never destroyed: refreshes run on their own threads. */
Guarded<std::optional<std::string>>& installed_slot() {
  static auto* slot = new Guarded<std::optional<std::string>>();
  return *slot;
}

std::optional<std::string> installed() {
  auto held = installed_slot().lock();
  // A lock that can't be taken reads as no shortcut, not as an error.
  if (!held.ok()) return std::nullopt;
  return **held;
}

// ---- gsettings ----------------------------------------------------------------------------------------

namespace {

constexpr const char* kKeybindingSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// The schema is relocatable, so `gsettings` needs the path after a colon to know which keybinding
// is meant.
std::string location() { return std::string(kKeybindingSchema) + ":" + kStripKeybindingPath; }

// Null gives an empty text. Trimming takes off the newline that the tool prints, without which the
// comparison with "true" in `supported` would fail.
std::string valid_trimmed(const char* bytes) {
  if (!bytes) return {};
  gchar* valid = g_utf8_make_valid(bytes, -1);
  std::string text = native::linux::trim_white_space(valid);
  g_free(valid);
  return text;
}

Result<std::vector<std::string>> read_list() {
  auto out = gsettings({"get", kMediaKeysSchema, "custom-keybindings"});
  if (!out.ok()) return out.error();
  return parse_path_list(*out);
}

bool listed(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path == kStripKeybindingPath) return true;
  }
  return false;
}

// Characters that need no quoting in a command line. Any other, a space or a non-ASCII byte
// included, makes `launch_command` quote the whole path.
bool plain_path_character(char c) {
  return g_ascii_isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
}

}  // namespace

Result<std::string> gsettings(const std::vector<std::string>& args) {
  // The pointers borrow from `args`, which outlives the blocking call; the list must end in a null
  // pointer.
  std::vector<const char*> argv = {"gsettings"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // False here means that the tool could not be run at all; a run that ends with a failure status
  // is handled further down.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &status, &error)) {
    std::string message = "gsettings is not available: " + std::string(error ? error->message : "");
    if (error) g_error_free(error);
    return fail(message);
  }
  const std::string output = valid_trimmed(out);
  const std::string problem = valid_trimmed(err);
  g_free(out);
  g_free(err);
  // No error object is requested, because the message comes from the tool's own stderr; it may be
  // empty.
  if (!g_spawn_check_wait_status(status, nullptr)) return fail(problem);
  return output;
}

// Works character by character, so a backslash it adds is not escaped again: it's becomes 'it\'s'.
std::string gvariant_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::string> parse_gvariant_string(std::string_view output) {
  const std::string text = native::linux::trim_white_space(std::string(output));
  if (text.size() < 2) return std::nullopt;
  const char quote = text.front();
  // Both quotes are accepted because GVariant prints a text containing a single quote within
  // double quotes, as happens with a quoted launch command.
  if ((quote != '\'' && quote != '"') || text.back() != quote) return std::nullopt;
  std::string value;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      // The escaped character must lie before the closing quote. In 'a\'b' the backslash is at 2
      // of 6 characters, so the quote at 3 is taken and skipped; a backslash right before the
      // closing quote is dropped.
      if (i + 2 < text.size()) value += text[++i];
      continue;
    }
    value += text[i];
  }
  return value;
}

std::vector<std::string> parse_path_list(std::string_view output) {
  std::vector<std::string> paths;
  size_t piece = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = output.find('\'', start);
    ++piece;
    // Cut at the quotes, ['a', 'b'] has five pieces: the bracket, a, the comma, b and the bracket.
    // The even ones lie within quotes. "@as []" is a single odd piece and gives nothing.
    if (piece % 2 == 0) {
      paths.emplace_back(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paths;
}

std::string format_path_list(const std::vector<std::string>& paths) {
  // An empty list shows no element type, so the text states it.
  if (paths.empty()) return "@as []";
  std::string out = "[";
  // Paths go in without escaping, just as `parse_path_list` takes them out without unescaping.
  for (size_t i = 0; i < paths.size(); ++i) out += (i ? ", '" : "'") + paths[i] + "'";
  return out + "]";
}

// APPIMAGE comes first because within an AppImage the running executable lies in a temporary mount
// that is gone after exit, so a stored command naming it would stop working.
Result<std::string> launch_command(const environment::Environment& env) {
  std::string path;
  if (auto appimage = env.get("APPIMAGE")) {
    path = *appimage;
  } else {
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return fail(error.message());
  }
  gchar* valid = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
  path = valid;
  g_free(valid);
  bool plain = !path.empty();
  for (char c : path) plain = plain && plain_path_character(c);
  if (!plain) {
    std::string quoted = "'";
    // A single quote can't be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: /a b/it's becomes '/a b/it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    path = quoted + "'";
  }
  return path + " --strip";
}

// The keys are written before the path is listed, so GNOME is not pointed at a half-written
// keybinding on a first install. A failure returns at once and leaves in place what was written so
// far.
Result<std::string> install(const std::string& accelerator) {
  const auto binding = to_gnome_binding(accelerator);
  if (!binding) return fail("GNOME can't use " + accelerator + " as a shortcut.");
  auto command = launch_command(environment::ProcessEnvironment{});
  if (!command.ok()) return command.error();
  const std::pair<const char*, std::string> keys[] = {
      {"name", "Vondo paste strip"}, {"command", *command}, {"binding", *binding}};
  for (const auto& [key, value] : keys) {
    auto written = gsettings({"set", location(), key, gvariant_string(value)});
    if (!written.ok()) return written.error();
  }
  auto paths = read_list();
  if (!paths.ok()) return paths.error();
  // Installing again only rewrites the keys; the path is not listed twice.
  if (!listed(*paths)) {
    paths->emplace_back(kStripKeybindingPath);
    auto written = gsettings({"set", kMediaKeysSchema, "custom-keybindings", format_path_list(*paths)});
    if (!written.ok()) return written.error();
  }
  // The answer is what GNOME holds, so its spelling can differ from the request: "Ctrl+Alt+V"
  // comes back as "CmdOrCtrl+Alt+V".
  auto held = refresh();
  if (!held) return fail("GNOME did not keep the shortcut.");
  return *held;
}

// Only reading or writing the list can fail the call. The reset runs even when the path was not
// listed, which clears keys left by an unfinished install, and the closing refresh updates the
// answer of `installed`.
Status remove() {
  auto paths = read_list();
  if (!paths.ok()) return paths.error();
  if (listed(*paths)) {
    std::vector<std::string> others;
    for (const auto& path : *paths) {
      if (path != kStripKeybindingPath) others.push_back(path);
    }
    auto written = gsettings({"set", kMediaKeysSchema, "custom-keybindings", format_path_list(others)});
    if (!written.ok()) return written.error();
  }
  (void)gsettings({"reset-recursively", location()});
  (void)refresh();
  return ok_status();
}

namespace {

// None if the path is not listed, even when its keys still exist, or if a needed value can't be
// read or parsed.
std::optional<std::string> read_back() {
  auto paths = read_list();
  if (!paths.ok() || !listed(*paths)) return std::nullopt;
  auto binding_out = gsettings({"get", location(), "binding"});
  if (!binding_out.ok()) return std::nullopt;
  const auto binding = parse_gvariant_string(*binding_out);
  if (!binding) return std::nullopt;
  auto command_out = gsettings({"get", location(), "command"});
  if (!command_out.ok()) return std::nullopt;
  const auto command = parse_gvariant_string(*command_out);
  if (!command) return std::nullopt;
  // Follows the executable after it moved (a new AppImage location, say).
  if (auto current = launch_command(environment::ProcessEnvironment{}); current.ok() && *current != *command) {
    (void)gsettings({"set", location(), "command", gvariant_string(*current)});
  }
  return from_gnome_binding(*binding);
}

}  // namespace

// The tool runs before the lock is taken, so callers of `installed` don't wait for a process.
// Finding nothing overwrites an earlier answer too.
std::optional<std::string> refresh() {
  auto found = read_back();
  if (auto held = installed_slot().lock(); held.ok()) **held = found;
  return found;
}

bool supported(const environment::Environment& env) {
  const auto desktop = env.text("XDG_CURRENT_DESKTOP");
  if (!desktop) return false;
  bool gnome = false;
  size_t start = 0;
  while (start <= desktop->size()) {
    size_t end = desktop->find(':', start);
    if (end == std::string::npos) end = desktop->size();
    gnome = gnome || g_ascii_strcasecmp(desktop->substr(start, end - start).c_str(), "gnome") == 0;
    start = end + 1;
  }
  if (!gnome || !linux_portal::is_wayland(env)) return false;
  // Asked last, as it starts a process; a failed run counts as not writable.
  auto writable = gsettings({"writable", kMediaKeysSchema, "custom-keybindings"});
  return writable.ok() && *writable == "true";
}

}  // namespace vondo::gnome_shortcut
