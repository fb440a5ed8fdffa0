// What the shell needs to know about the application: identity, window definitions with their content
// security policies, extension settings, the events only the back end sends, per-window command and
// event permissions and the embedded front end.
// Built once at start-up (`vondo::manifest::build_application_context`) and never changed afterwards.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace vondo::shell {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // a page of the embedded front end, e.g. "main.html"
  std::string title;
  Size inner_size;
  std::optional<Size> min_size;
  bool create_at_startup = true;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;
  bool focusable = true;
  bool shadow = true;
  bool resizable = true;
  bool center = false;
  bool accepts_drops = false;
  /** The policy served with this window's pages; empty for the application's default. */
  std::string content_security_policy;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string authors;
};

/**
 * Which commands a window may call and which events it may send. Deny by default: a window may call a
 * command only when the name is in its list, or when `all_program_commands` is set and the name is one
 * of the program's own (not a "plugin:" shell command). A name in `denied` is refused whatever the other
 * two say. It may emit (to every window or to one) only the event names in `events`.
 */
struct WindowPermissions {
  bool all_program_commands = false;
  std::set<std::string> commands;
  std::set<std::string> denied;
  std::set<std::string> events;

  bool allows(const std::string& command) const;
  bool may_emit(const std::string& event) const { return events.count(event) != 0; }
};

struct ApplicationContext {
  Identity identity;
  std::vector<WindowDefinition> windows;
  /** The policy of pages in a window whose definition names none. */
  std::string content_security_policy;
  // Events that only the back end sends, which no page may emit whatever its permissions say: exact
  // names, or "<area>://*" for every name of an area.
  std::vector<std::string> back_end_events;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> opener_scope;  // URL patterns the opener accepts
  std::string updater_endpoint;           // the release manifest's https URL
  std::string updater_public_key;         // base64 of the minisign public-key file that signs releases
  /** Trust anchors (a PEM file) for the update service in place of the system's; empty in releases. */
  std::string updater_ca_file;
  std::vector<std::pair<std::string, WindowPermissions>> permissions;  // by window label
  AssetMap assets;
  std::vector<unsigned char> window_icon;  // 32 x 32 RGBA, row by row

  const WindowDefinition* window(const std::string& label) const;
  const WindowPermissions* permissions_for(const std::string& label) const;
  /** The policy for the pages of the window `label` (the default for an unknown label). */
  const std::string& content_security_policy_for(const std::string& label) const;
  bool is_back_end_event(const std::string& event) const;
};

}  // namespace vondo::shell
