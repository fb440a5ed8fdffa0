// The window commands: bringing the main window forward on one of its screens, and the
// presentation flag a window asks for.
#include "commands.hpp"

#include "windows.hpp"

namespace vondo::windows {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

/** Reads a LibraryTarget from an object (keys in any order) or a three-element array. */
Result<LibraryTarget> decode_target(const json& value) {
  LibraryTarget target;
  // The return value is the error text, so an empty optional means success. JSON null also
  // succeeds and leaves the field absent, which makes null and a missing key equivalent.
  auto read_text = [](const json& v, std::optional<std::string>& out) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return "invalid type: " + v.dump() + ", expected a string";
    out = v.get<std::string>();
    return std::nullopt;
  };
  auto read_bool = [](const json& v, std::optional<bool>& out) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_boolean()) return "invalid type: " + v.dump() + ", expected a boolean";
    out = v.get<bool>();
    return std::nullopt;
  };
  if (value.is_array()) {
    // Checked before any indexing, because reading past the end of a const JSON array is undefined
    // behaviour. An array of two fails here with "invalid length 2".
    if (value.size() < 3) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct LibraryTarget with 3 elements");
    }
    if (auto e = read_text(value[0], target.collection_id)) return fail(*e);
    if (auto e = read_bool(value[1], target.search)) return fail(*e);
    if (auto e = read_bool(value[2], target.stack)) return fail(*e);
    return target;
  }
  if (!value.is_object()) return fail("invalid type: " + value.dump() + ", expected struct LibraryTarget");
  // nlohmann keeps the last of a repeated key, so a duplicate cannot be seen here; the page's
  // JSON.stringify never sends one.
  for (const auto& [key, field] : value.items()) {
    // Stays empty for a key that matches none of the names, so unknown keys are ignored. An empty
    // object therefore gives a target with all three fields absent.
    std::optional<std::string> error;
    if (key == "collectionId") {
      error = read_text(field, target.collection_id);
    } else if (key == "search") {
      error = read_bool(field, target.search);
    } else if (key == "stack") {
      error = read_bool(field, target.stack);
    }
    if (error) return fail(*error);
  }
  return target;
}

}  // namespace

// The handlers keep a reference to the presentation state, so it must outlive the table. Each one
// replies null once the requests are made; the window itself may change later, when the main loop
// runs them.
void register_commands(commands::CommandTable& table, Presentation& presentation) {
  table.add("open_main_window", Mode::Sync, [&presentation](CommandContext& c) -> Result<Reply> {
    open_main_window(c.app, presentation);
    return commands::null_reply();
  });
  table.add("open_new_clip", Mode::Sync, [&presentation](CommandContext& c) -> Result<Reply> {
    open_new_clip(c.app, presentation);
    return commands::null_reply();
  });
  table.add("open_settings", Mode::Sync, [&presentation](CommandContext& c) -> Result<Reply> {
    open_settings(c.app, presentation);
    return commands::null_reply();
  });
  table.add("open_library", Mode::Sync, [&presentation](CommandContext& c) -> Result<Reply> {
    // Taken as raw JSON so that decode_target can accept both forms and word its own errors. A
    // missing argument fails here, before any window is touched.
    auto raw = commands::arg<json>(c, "target");
    if (!raw.ok()) return raw.error();
    auto target = decode_target(*raw);
    // Puts the argument and command names before the decoder's text. A search of "yes" ends in:
    // invalid type: "yes", expected a boolean. The main window is not raised in that case.
    if (!target.ok()) return Error{"invalid args `target` for command `open_library`: " + target.message()};
    open_library(c.app, presentation, *target);
    return commands::null_reply();
  });
  table.add("window_presented", Mode::Sync, [&presentation](CommandContext& c) -> Result<Reply> {
    // The label comes from the calling window and not from an argument, so a window can ask only
    // about itself.
    return Reply(json(window_presented(c.app, presentation, c.window())));
  });
}

}  // namespace vondo::windows
