// The texts of the tray's rows: recent-clip labels and the update row, and the reading of the update state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "tray.hpp"

namespace vondo::tray {
namespace {

// Counted in decoded characters, not bytes, and applied after white space is collapsed; the
// closing "…" comes on top of it.
constexpr std::size_t kLabelCharacters = 44;

// One UTF-8 scalar starting at `i`: its value and length. Malformed bytes count as one character each,
// so they are kept as they are and never split.
std::pair<char32_t, std::size_t> next_scalar(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
  // 11110xxx is 4. Anything else, such as a stray continuation byte, gets 0 and is treated as
  // malformed below.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // Checked before the loop reads ahead, so a sequence cut off by the end of the text is never
  // read past it. Length 1 makes callers always advance, which their loops need in order to end.
  if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
  // The mask strips the length bits and each later byte adds six more. For E2 80 A6 the lead
  // leaves 2, then 0x80, then 0x2026.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Takes decoded values rather than bytes, so multi-byte spaces such as U+00A0 and U+3000 collapse
// like ordinary ones.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pieces between white space joined with single spaces, and cut after `limit` characters with "…".
std::string squeeze(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [value, length] = next_scalar(text, i);
    if (is_space(value)) {
      // A space is only noted here and written once another visible character follows. That drops
      // leading and trailing white space and turns a run of any length into one space.
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        if (characters == limit) return out + "\u2026";
        out += ' ';
        ++characters;
        pending_space = false;
      }
      // Tested before appending, so the ellipsis appears only when something is really left out:
      // 44 letters come back whole, while 45 give the first 44 and "…".
      if (characters == limit) return out + "\u2026";
      out.append(text.substr(i, length));
      ++characters;
    }
    i += length;
  }
  return out;
}

// An empty text counts as blank too.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [value, length] = next_scalar(text, i);
    if (!is_space(value)) return false;
    i += length;
  }
  return true;
}

// A row that is no object, a missing key and a value of another type all give none, so label
// building never fails on an odd row.
std::optional<std::string> text_of(const nlohmann::json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An optional member: missing and null give none; a value of another kind is an error.
template <typename T>
Result<std::optional<T>> optional_member(const nlohmann::json& value, const char* what) {
  if (value.is_null()) return std::optional<T>();
  if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) return Error{std::string(what) + " must be a number or null"};
  } else {
    if (!value.is_string()) return Error{std::string(what) + " must be a text or null"};
  }
  // Success can therefore hold an empty optional; callers test ok() first and then whether there
  // is a value.
  return std::optional<T>(value.get<T>());
}

}  // namespace

// A blank title counts as absent and falls through to the preview; "Clip" stands only when there
// is no usable title and no preview text. Line breaks in either are flattened by squeeze, so the
// label stays on one line.
std::string tray_recent_label(const nlohmann::json& row) {
  std::string text = "Clip";
  if (auto title = text_of(row, "title"); title && !blank(*title)) {
    text = *title;
  } else if (auto preview = text_of(row, "preview")) {
    text = *preview;
  }
  return squeeze(text, kLabelCharacters);
}

// Missing content becomes an empty text, whereas missing html stays none, so the writer can tell a
// clip without html from one whose html is empty.
TrayRecentClip tray_recent_clip(const nlohmann::json& row) {
  return {text_of(row, "content").value_or(std::string()), text_of(row, "html")};
}

// The position counts from 1. A null label marks an unfilled row: position 4 gives "4. No recent
// clip".
std::string recent_row_text(std::size_t position, const std::string* label) {
  return std::to_string(position) + ". " + (label ? *label : std::string("No recent clip"));
}

// Every key is written, with null for an absent value, and in this fixed order. It is the order
// parse_update_state expects from an array, and the object form can be read back by it.
nlohmann::ordered_json TrayUpdateState::to_json() const {
  nlohmann::ordered_json out;
  out["status"] = status;
  out["currentVersion"] = current_version;
  out["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  out["progress"] = progress ? nlohmann::ordered_json(*progress) : nlohmann::ordered_json(nullptr);
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<TrayUpdateState> parse_update_state(const nlohmann::json& value) {
  // Static because `fields` holds pointers to it. Members missing from an object keep pointing
  // here, so missing and null take the same path below.
  static const nlohmann::json kNull;
  const nlohmann::json* fields[5] = {&kNull, &kNull, &kNull, &kNull, &kNull};
  static constexpr const char* kKeys[5] = {"status", "currentVersion", "version", "progress", "error"};
  if (value.is_array()) {
    // The array form is positional, in the order of kKeys, and absent values still need their
    // null. The object form may leave keys out, and unknown ones are ignored.
    if (value.size() != 5) return Error{"expected an array of five values"};
    for (std::size_t i = 0; i < 5; ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (auto it = value.find(kKeys[i]); it != value.end()) fields[i] = &*it;
    }
  } else {
    return Error{"expected an update state object or array"};
  }
  // These two are required: a missing one still points at kNull and is refused here.
  if (!fields[0]->is_string()) return Error{"status must be a text"};
  if (!fields[1]->is_string()) return Error{"currentVersion must be a text"};
  TrayUpdateState state;
  state.status = fields[0]->get<std::string>();
  state.current_version = fields[1]->get<std::string>();
  auto version = optional_member<std::string>(*fields[2], "version");
  if (!version.ok()) return version.error();
  auto progress = optional_member<double>(*fields[3], "progress");
  if (!progress.ok()) return progress.error();
  auto error = optional_member<std::string>(*fields[4], "error");
  if (!error.ok()) return error.error();
  state.version = *version;
  state.progress = *progress;
  state.error = *error;
  return state;
}

std::string update_row_label(const TrayUpdateState& state) {
  // A status not listed below, known or not, ends at the plain "Check for Updates..." text, so a
  // new status needs its own line here.
  const std::string& s = state.status;
  if (s == "checking") return "Checking for Updates...";
  if (s == "available") return "Update " + state.version.value_or("") + " Available - Download Now";
  if (s == "downloading") {
    if (!state.progress) return "Downloading Update...";
    // NaN never reaches here (JSON has none); the clamp keeps the conversion defined.
    const double percent = std::clamp(std::round(*state.progress * 100.0), 0.0, 4294967295.0);
    // Progress is a fraction of one: 0.426 becomes 42.6, rounds to 43 and shows "43%". Negative
    // values show 0%, while values above 1 are not capped at 100.
    return "Downloading Update - " + std::to_string(static_cast<std::uint32_t>(percent)) + "%";
  }
  if (s == "ready") return "Update Ready - Restart Now";
  if (s == "installing") return "Installing Update...";
  if (s == "failed") return "Update Check Failed - Try Again";
  if (s == "upToDate") return "Vondo " + state.current_version + " is Up to Date";
  return "Check for Updates...";
}

}  // namespace vondo::tray
