// The web side of the shell: one WebKit context whose pages come from the embedded front end over the
// "app" scheme (with the content security policy on every page) and whose commands arrive as script
// messages to the "vondo" handler (JSON commands; measured faster than a request for small ones) or over
// the "ipc" scheme (raw bodies, request headers, and the raw replies to script messages); the windows
// made from the manifest's definitions, sharing one web process; and event delivery to every window or
// to one. Both transports check the calling window and its permissions alike and answer the same texts.
//
// Create, use and destroy on the main thread, except `emit`/`emit_to`, which any thread may call.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "shell/bounded_json.hpp"
#include "shell/deep_links.hpp"
#include "shell/ipc.hpp"
#include "shell/manifest.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace vondo::shell {

inline constexpr const char* kPageOrigin = "app://localhost";

class WebHost {
 public:
  struct Options {
    /** Where WebKit keeps local storage and caches; empty for an ephemeral session. */
    std::string data_dir;
    std::string cache_dir;
    /** The window's close button; by default the window hides instead of closing. */
    std::function<void(Window&)> on_close_request;
    /** A window's page is gone (its web process ended); called before it is loaded again. */
    std::function<void(Window&)> on_page_lost;
    /** The largest body or script message a page may send with one command, over either road. */
    std::size_t largest_request = kJsonSizeLimit;
  };

  WebHost(const ApplicationContext& context, Dispatcher dispatcher, Options options);
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;
  ~WebHost();

  /** The window by label, or nullptr when it was never created. */
  Window* window(const std::string& label) const;

  /** Creates the window from its definition (once; a second call gives the same window). */
  Result<Window*> create_window(const std::string& label);

  /** Creates the windows whose definition asks for creation at start-up, hidden. */
  void create_startup_windows();

  /**
   * Sends an event of the back end to every window, or to the window `label` only; listeners see no
   * sender. Any thread; failures are dropped. Pages emit through the shell's "plugin:event|emit" and
   * "plugin:event|emit_to" commands instead, limited to the events their permissions name (never one
   * of the back end's), and their listeners see the sending window's label.
   */
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_ordered(const std::string& event, const nlohmann::ordered_json& payload);
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);
  void emit_to_ordered(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload);

  /** Sends one message of raw bytes down a page's channel. Any thread; dropped when the window is gone. */
  void send_channel(const Channel& channel, const Bytes& bytes);

  const ApplicationContext& context() const { return context_; }

  /** The deep-link extension's memory of the launch link. */
  DeepLinks& deep_links();

  /** Handles the shell's own "plugin:" commands; false for any other name. */
  bool dispatch_shell_command(Call& call, const Responder& responder);

 private:
  void deliver_to_all(std::string script);
  void deliver_to(const std::string& label, std::string script);
  /** Why the window `sender` may not emit `event`, or nothing when it may. */
  std::optional<std::string> refuse_page_event(const std::string& sender, const std::string& event) const;

  struct Impl;
  const ApplicationContext& context_;
  std::unique_ptr<Impl> impl_;
};

/** Lower-level pieces, exposed for tests. */
std::string page_url(const std::string& page);
bool is_valid_command_name(const std::string& name);
/** An area, "://" and a name, each of lower-case letters, digits and hyphens. */
bool is_valid_event_name(const std::string& name);
/** Compact JSON text; `ascii` escapes every non-ASCII character. */
template <typename Json>
std::string json_text(const Json& value, bool ascii = false);
// Whether the opener may open `url` under its scope patterns (such as "mailto:*" and "https://*").
bool url_in_scope(const std::vector<std::string>& scope, const std::string& url);
/**
 * The "plugin:" commands the shell answers itself (dispatch_shell_command, with the updater's and the
 * deep links' own commands). No other plugin name has a handler, so no window is granted one.
 */
const std::set<std::string>& shell_command_names();

}  // namespace vondo::shell
