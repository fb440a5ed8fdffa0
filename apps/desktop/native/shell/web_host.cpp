#include "shell/web_host.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bounded_json.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drag_source.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/log.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_download.hpp"
#include "shell/updater_commands.hpp"

namespace vondo::shell {
namespace {

// WebKit measures each of its processes' memory by reading the whole of /proc/self/smaps, every 30 s by
// default: 30-40 ms of CPU a time in a web process of a few hundred MB, the only work of an idle
// program. Once an hour still releases caches or stops a process that grows past its limits.
constexpr double kMemoryCheckSeconds = 3600;

void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptMessageReplyPtr = std::shared_ptr<WebKitScriptMessageReply>;

/** The script message handler that carries JSON commands; the page's bridge calls it with "<name JSON>\n<args JSON>".
 */
constexpr const char* kCommandHandler = "vondo";
/** The most bytes of a script message's command name, as JSON text: a valid name is far shorter. */
constexpr std::size_t kLongestCommandName = 256;

/**
 * The path a page fetches a raw reply from, followed by its token; it is no command name, so no command
 * can take it. A POST without a body or headers of its own needs no preflight.
 */
constexpr std::string_view kReplyBytesPath = "!reply/";
/** Raw replies kept for their page at most; a page that never fetches one loses the oldest. */
constexpr std::size_t kMaxParkedReplies = 32;
/** Loads of a page after its web process ended, before the window is left as it is. */
constexpr int kMostReloads = 3;

/**
 * Raw replies to script messages, waiting for their page to fetch them over the "ipc" scheme (a script
 * message reply carries no bytes). Each is taken once, and only by the window it answers. Main thread.
 */
struct ParkedReplies {
  std::map<std::uint64_t, std::pair<std::string, Bytes>> replies;  // by token: window label, bytes
  std::uint64_t last_token = 0;
  /**
   * The script messages still waiting for their answer, by number, each with the context its answer is
   * made in. The host lets go of them before the windows go, so no answer reaches a page torn down.
   */
  std::map<std::uint64_t, std::pair<ScriptMessageReplyPtr, GObjectPtr<JSCContext>>> waiting;
  std::uint64_t last_message = 0;

  std::uint64_t park(const std::string& window, Bytes bytes) {
    replies.emplace(++last_token, std::make_pair(window, std::move(bytes)));
    while (replies.size() > kMaxParkedReplies) replies.erase(replies.begin());
    return last_token;
  }
  std::optional<Bytes> take(const std::string& window, const std::string& token) {
    std::uint64_t number = 0;
    try {
      number = std::stoull(token);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    auto found = replies.find(number);
    if (found == replies.end() || found->second.first != window) return std::nullopt;
    Bytes bytes = std::move(found->second.second);
    replies.erase(found);
    return bytes;
  }
};

/**
 * Answers a command sent as a script message with a string whose first character says what follows:
 * "j" JSON text, "e" an error text, "b" the token of raw bytes parked for the window. Main thread.
 */
void answer_message(WebKitScriptMessageReply* reply, JSCContext* js, ParkedReplies& parked, const std::string& window,
                    Responder::Answer& answer) {
  GObjectPtr<JSCValue> value;
  if (auto* bytes = std::get_if<Bytes>(&answer)) {
    value.reset(jsc_value_new_string(js, ("b" + std::to_string(parked.park(window, std::move(*bytes)))).c_str()));
  } else if (auto* json = std::get_if<nlohmann::json>(&answer)) {
    value.reset(jsc_value_new_string(js, ("j" + json_text(*json)).c_str()));
  } else if (auto* ordered = std::get_if<nlohmann::ordered_json>(&answer)) {
    value.reset(jsc_value_new_string(js, ("j" + json_text(*ordered)).c_str()));
  } else if (auto* written = std::get_if<JsonText>(&answer)) {
    written->text.insert(written->text.begin(), 'j');
    value.reset(jsc_value_new_string(js, written->text.c_str()));
  } else {
    // JavaScriptCore turns text that is not UTF-8 into an empty string, which would lose the "e" and
    // the whole error: invalid sequences become U+FFFD, as the ipc scheme's text() reads them.
    const std::string& text = std::get<std::string>(answer);
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    value.reset(jsc_value_new_string(js, (std::string("e") + valid.get()).c_str()));
  }
  webkit_script_message_reply_return_value(reply, value.get());
}

/** Finishes a scheme request with a body, status and headers. Main thread. */
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, Bytes body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new Bytes(std::move(body));
  GBytesPtr gbytes(g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(gbytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

/** The call that hands one message of raw bytes to a page's channel. */
std::string channel_script(const Channel& channel, const Bytes& bytes) {
  GCharPtr encoded(g_base64_encode(bytes.data(), bytes.size()));
  return "window.__VONDO_SHELL__ && window.__VONDO_SHELL__.deliverChannel(" + std::to_string(channel.id) + ", '" +
         encoded.get() + "');";
}

Bytes read_body(WebKitURISchemeRequest* request, std::size_t largest, bool* too_large) {
  Bytes body;
  *too_large = false;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    if (body.size() + static_cast<std::size_t>(n) > largest) {
      *too_large = true;
      break;
    }
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    headers[key] = value;
  }
  return headers;
}

std::string url_decode(const std::string& text) {
  GCharPtr decoded(g_uri_unescape_string(text.c_str(), nullptr));
  return decoded ? std::string(decoded.get()) : std::string();
}

const std::vector<std::pair<std::string, std::string>> kCorsHeaders = {
    {"Access-Control-Allow-Origin", kPageOrigin},
    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "*"},
    {"Access-Control-Expose-Headers", "vondo-reply"},
    {"Cache-Control", "no-store"},
};

}  // namespace

bool url_in_scope(const std::vector<std::string>& scope, const std::string& url) {
  for (const auto& pattern : scope) {
    // Patterns are "<scheme>:*" or "<scheme>://*": the URL must begin with the part before "*".
    const std::string prefix = pattern.substr(0, pattern.find('*'));
    if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0 &&
        url.find_first_of(" \t\r\n") == std::string::npos) {
      return true;
    }
  }
  return false;
}

template <typename Json>
std::string json_text(const Json& value, bool ascii) {
  // Escaping to ASCII keeps U+2028/U+2029 and invalid bytes out of scripts handed to the page.
  return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}
template std::string json_text(const nlohmann::json&, bool);
template std::string json_text(const nlohmann::ordered_json&, bool);

std::string page_url(const std::string& page) { return std::string(kPageOrigin) + "/" + page; }

bool is_valid_event_name(const std::string& name) {
  const auto separator = name.find("://");
  if (name.size() > 64 || separator == std::string::npos || separator == 0 || separator + 3 == name.size())
    return false;
  auto part_ok = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
  };
  const std::string_view text(name);
  return part_ok(text.substr(0, separator)) && part_ok(text.substr(separator + 3));
}

bool is_valid_command_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::islower(c) || std::isdigit(c) || c == '_' || c == ':' || c == '|' || c == '-';
  });
}

struct WebHost::Impl {
  WebHost* host = nullptr;
  const ApplicationContext* context = nullptr;
  Dispatcher dispatcher;
  Options options;
  GObjectPtr<WebKitWebContext> web_context;
  WebKitWebView* first_view = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::map<WebKitWebView*, std::string> labels;
  /** How many times each view's page was loaded again after its web process ended. */
  std::map<WebKitWebView*, int> reloads;
  /** The window label of each window's content manager, which the command messages come through. */
  std::map<WebKitUserContentManager*, std::string> managers;
  /** Shared with the answers still on their way, which may outlive this record. */
  std::shared_ptr<ParkedReplies> parked = std::make_shared<ParkedReplies>();
  /** The windows' and views' handlers; their data is this record or a window, so they go first. */
  std::vector<SignalConnection> signals;
  /** The updater's and the process's commands; their channel messages check `parked` to see the host alive. */
  std::unique_ptr<UpdaterCommands> updater;
  /** The deep-link extension's launch link. */
  std::unique_ptr<DeepLinks> deep_links;

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_asset(request);
  }
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_command(request);
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = context->assets.read(path);
    if (!bytes) {
      finish(request, 404, "text/plain; charset=utf-8", bytes_of("Not found: " + path), {});
      return;
    }
    // The policy follows the window the page loads in, whatever page it is.
    auto label = labels.find(webkit_uri_scheme_request_get_web_view(request));
    const std::string& policy = context->content_security_policy_for(label == labels.end() ? "" : label->second);
    finish(request, 200, mime_type_for(path), std::move(*bytes),
           {{"Content-Security-Policy", policy}, {"X-Content-Type-Options", "nosniff"}});
  }

  void serve_command(WebKitURISchemeRequest* request) {
    const std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
    if (method == "OPTIONS") {
      finish(request, 204, "text/plain", {}, kCorsHeaders);
      return;
    }
    auto reject = [request](const std::string& message) {
      auto headers = kCorsHeaders;
      headers.emplace_back("vondo-reply", "error");
      finish(request, 400, "text/plain; charset=utf-8", bytes_of(message), headers);
    };

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto label_it = labels.find(view);
    if (label_it == labels.end()) {
      reject("Command calls are accepted only from Vondo's own windows.");
      return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string command = url_decode(path.empty() ? path : path.substr(1));
    if (command.rfind(kReplyBytesPath, 0) == 0) {
      auto bytes = parked ? parked->take(label_it->second, command.substr(kReplyBytesPath.size())) : std::nullopt;
      if (!bytes) {
        reject("The reply of that command is no longer available.");
        return;
      }
      auto reply_headers = kCorsHeaders;
      reply_headers.emplace_back("vondo-reply", "bytes");
      finish(request, 200, "application/octet-stream", std::move(*bytes), reply_headers);
      return;
    }
    if (method != "POST") {
      reject("Command " + command + " not found");
      return;
    }
    if (auto refusal = refuse_command(label_it->second, command)) {
      reject(*refusal);
      return;
    }

    Call call;
    call.command = command;
    call.window = label_it->second;
    call.headers = request_headers(request);
    bool too_large = false;
    Bytes body = read_body(request, options.largest_request, &too_large);
    if (too_large) {
      reject(command + " received a body larger than Vondo accepts.");
      return;
    }
    auto content_type = call.headers.find("content-type");
    bool json = content_type != call.headers.end() && content_type->second.rfind("application/json", 0) == 0;
    if (json) {
      auto parsed = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                       {.size = options.largest_request});
      if (!parsed.ok()) {
        reject(command + " received arguments that are " + parsed.message() + ".");
        return;
      }
      call.payload = std::move(*parsed);
    } else {
      call.payload = std::move(body);
    }

    // The request is finished on the main loop, which also drops the reference taken here.
    g_object_ref(request);
    Responder responder([request](Responder::Answer answer) {
      run_on_main([request, answer = std::move(answer)]() mutable {
        GObjectPtr<WebKitURISchemeRequest> held(request);
        auto headers = kCorsHeaders;
        if (auto* value = std::get_if<nlohmann::json>(&answer)) {
          headers.emplace_back("vondo-reply", "json");
          finish(request, 200, "application/json", bytes_of(json_text(*value)), headers);
        } else if (auto* ordered = std::get_if<nlohmann::ordered_json>(&answer)) {
          headers.emplace_back("vondo-reply", "json");
          finish(request, 200, "application/json", bytes_of(json_text(*ordered)), headers);
        } else if (auto* text = std::get_if<JsonText>(&answer)) {
          headers.emplace_back("vondo-reply", "json");
          finish(request, 200, "application/json", bytes_of(text->text), headers);
        } else if (auto* bytes = std::get_if<Bytes>(&answer)) {
          headers.emplace_back("vondo-reply", "bytes");
          finish(request, 200, "application/octet-stream", std::move(*bytes), headers);
        } else {
          headers.emplace_back("vondo-reply", "error");
          finish(request, 400, "text/plain; charset=utf-8", bytes_of(std::get<std::string>(answer)), headers);
        }
      });
    });

    dispatch_call(call, responder);
  }

  /** Why the window may not call the command (an unknown name, or one its permissions leave out), or nothing. */
  std::optional<std::string> refuse_command(const std::string& label, const std::string& command) const {
    if (!is_valid_command_name(command)) return "Command " + command + " not found";
    const WindowPermissions* permissions = context->permissions_for(label);
    if (!permissions || !permissions->allows(command)) return "Command " + command + " not allowed by ACL";
    return std::nullopt;
  }

  /** Gives an allowed call to the shell's own commands, then to the dispatcher. */
  void dispatch_call(Call& call, const Responder& responder) {
    if (host->dispatch_shell_command(call, responder)) return;
    if (!dispatcher || !dispatcher(call, responder)) responder.reject("Command " + call.command + " not found");
  }

  static gboolean on_command_message(WebKitUserContentManager* manager, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<Impl*>(data)->serve_message(manager, message, reply);
    return TRUE;
  }

  /**
   * A JSON command sent as a script message: the same checks, texts and dispatch as over the "ipc"
   * scheme, without a request. The calling window is the one whose content manager the message came
   * through; each window has its own.
   */
  void serve_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!parked) return;  // the host is going
    ScriptMessageReplyPtr held(webkit_script_message_reply_ref(reply), ScriptMessageReplyUnref());
    GObjectPtr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    auto finish_now = [&](Responder::Answer answer) { answer_message(held.get(), js.get(), *parked, "", answer); };

    auto label_it = managers.find(manager);
    if (label_it == managers.end()) {
      finish_now(std::string("Command calls are accepted only from Vondo's own windows."));
      return;
    }
    std::string text;
    if (jsc_value_is_string(message)) {
      GCharPtr chars(jsc_value_to_string(message));
      text = chars ? chars.get() : "";
    }
    const auto newline = text.find('\n');
    const std::string_view whole(text);
    auto name = parse_bounded_json(whole.substr(0, newline), {.depth = 0, .size = kLongestCommandName});
    if (newline == std::string::npos || !name.ok() || !name->is_string()) {
      finish_now(std::string("Command calls must name their command."));
      return;
    }
    const std::string command = name->get<std::string>();
    if (auto refusal = refuse_command(label_it->second, command)) {
      finish_now(*refusal);
      return;
    }
    if (text.size() - newline - 1 > options.largest_request) {
      finish_now(command + " received a body larger than Vondo accepts.");
      return;
    }
    auto args = parse_bounded_json(whole.substr(newline + 1), {.size = options.largest_request});
    if (!args.ok()) {
      finish_now(command + " received arguments that are " + args.message() + ".");
      return;
    }

    Call call;
    call.command = command;
    call.window = label_it->second;
    call.payload = std::move(*args);
    call.headers = {{"content-type", "application/json"}};
    const std::uint64_t number = ++parked->last_message;
    parked->waiting.emplace(number, std::make_pair(std::move(held), std::move(js)));
    std::weak_ptr<ParkedReplies> weak = parked;
    Responder responder([weak, number, window = call.window](Responder::Answer answer) {
      run_on_main([weak, number, window, answer = std::move(answer)]() mutable {
        auto state = weak.lock();
        if (!state) return;  // the host is gone, and its windows with it
        auto waiting = state->waiting.find(number);
        if (waiting == state->waiting.end()) return;
        auto [reply, context] = std::move(waiting->second);
        state->waiting.erase(waiting);
        answer_message(reply.get(), context.get(), *state, window, answer);
      });
    });
    dispatch_call(call, responder);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(window->gtk_window()), "vondo-host"));
    if (impl && impl->options.on_close_request) {
      impl->options.on_close_request(*window);
    } else {
      window->hide();
    }
    return TRUE;  // never destroyed by the window manager's close
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* impl = static_cast<Impl*>(data);
    auto found = impl->labels.find(view);
    const char* uri = webkit_web_view_get_uri(view);
    log("shell", "page loaded window=" + (found == impl->labels.end() ? std::string("?") : found->second) +
                     " uri=" + (uri ? uri : ""));
  }

  /** A page whose web process crashed or ran out of memory is loaded again (a few times at most), not left blank. */
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto found = impl->labels.find(view);
    const std::string label = found == impl->labels.end() ? std::string("?") : found->second;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                           : "was ended";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || impl->reloads[view] >= kMostReloads) {
      log("shell", "web process " + std::string(why) + " window=" + label);
      return;
    }
    impl->reloads[view] += 1;
    log("shell", "web process " + std::string(why) + " window=" + label + "; loading the page again");
    if (Window* window = impl->host->window(label); window && impl->options.on_page_lost) {
      impl->options.on_page_lost(*window);
    }
    webkit_web_view_reload(view);
  }

  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto found = impl->labels.find(view);
    log("shell", "page failed window=" + (found == impl->labels.end() ? std::string("?") : found->second) +
                     " uri=" + (uri ? uri : "") + ": " + (error ? error->message : "unknown error"));
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string target = uri ? uri : "";
      // A page's own blob is saved as a file (an export), never shown.
      if (is_page_download_address(target)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      // Pages stay on the application's own origin; nothing else is ever shown inside a window.
      if (target.rfind(std::string(kPageOrigin) + "/", 0) != 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
};

WebHost::WebHost(const ApplicationContext& context, Dispatcher dispatcher, Options options)
    : context_(context), impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  impl_->context = &context;
  impl_->dispatcher = std::move(dispatcher);
  impl_->options = std::move(options);
  impl_->deep_links = std::make_unique<DeepLinks>(context.deep_link_schemes);

  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      impl_->options.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", impl_->options.data_dir.c_str(),
                                            "base-cache-directory", impl_->options.cache_dir.c_str(), nullptr));
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(memory);  // the network process's
  impl_->web_context.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(),
                                      "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  WebKitWebContext* web_context = impl_->web_context.get();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context, "app", Impl::on_app_request, impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(web_context, "ipc", Impl::on_ipc_request, impl_.get(), nullptr);
  // Files the pages save land in the download folder; the context lets go of its handlers when it goes.
  handle_page_downloads(
      web_context,
      [impl = impl_.get()](WebKitWebView* view) {
        auto found = impl->labels.find(view);
        return found == impl->labels.end() ? std::string() : found->second;
      },
      nullptr);

  // Channel messages from the updater's workers reach the page on the main loop, unless the host went first.
  std::weak_ptr<ParkedReplies> alive = impl_->parked;
  impl_->updater =
      std::make_unique<UpdaterCommands>(context, [this, alive](const Channel& channel, const Bytes& bytes) {
        std::string script = channel_script(channel, bytes);
        run_on_main([this, alive, label = channel.window, script = std::move(script)] {
          if (!alive.lock()) return;
          if (Window* target = window(label)) target->evaluate(script);
        });
      });
}

WebHost::~WebHost() {
  impl_->updater.reset();
  impl_->parked.reset();  // unanswered script messages are let go while their windows still exist
  impl_->signals.clear();
  impl_->windows.clear();
  impl_->web_context.reset();
}

Window* WebHost::window(const std::string& label) const {
  auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second.get();
}

Result<Window*> WebHost::create_window(const std::string& label) {
  if (Window* existing = window(label)) return existing;
  const WindowDefinition* definition = context_.window(label);
  if (!definition) return fail("no window definition for " + label);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(widget);
  gtk_window_set_title(gtk, definition->title.c_str());
  gtk_window_set_default_size(gtk, definition->inner_size.width, definition->inner_size.height);
  if (definition->min_size) {
    GdkGeometry hints{};
    hints.min_width = definition->min_size->width;
    hints.min_height = definition->min_size->height;
    gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk, definition->decorations);
  if (context_.window_icon.size() == 32 * 32 * 4) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32,
                                                        32, 32 * 4, nullptr, nullptr));
    gtk_window_set_icon(gtk, icon.get());
  }
  gtk_window_set_keep_above(gtk, definition->always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, definition->skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, definition->skip_taskbar);
  gtk_window_set_focus_on_map(gtk, definition->focus_on_show);
  gtk_window_set_accept_focus(gtk, definition->focusable);
  gtk_window_set_resizable(gtk, definition->resizable);
  if (definition->center) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (definition->transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string bridge = bridge_script(label);
  std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kCommandHandler, nullptr);

  // Every window after the first shares the first one's web process. The view is floating until the
  // window's container takes it.
  gpointer object = impl_->first_view ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl_->first_view,
                                                     "user-content-manager", content.get(), nullptr)
                                      : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context.get(),
                                                     "user-content-manager", content.get(), nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  if (!impl_->first_view) impl_->first_view = view;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (definition->transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto owned = std::make_unique<Window>(*definition, gtk, view);
  Window* result = owned.get();
  g_object_set_data(G_OBJECT(gtk), "vondo-host", impl_.get());
  impl_->signals.emplace_back(widget, "delete-event", G_CALLBACK(Impl::on_delete), result);
  impl_->signals.emplace_back(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), nullptr);
  impl_->signals.emplace_back(view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl_.get());
  impl_->signals.emplace_back(view, "load-failed", G_CALLBACK(Impl::on_load_failed), impl_.get());
  impl_->signals.emplace_back(view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), impl_.get());
  impl_->signals.emplace_back(content.get(),
                              (std::string("script-message-with-reply-received::") + kCommandHandler).c_str(),
                              G_CALLBACK(Impl::on_command_message), impl_.get());
  impl_->labels[view] = label;
  impl_->managers[content.get()] = label;
  impl_->windows[label] = std::move(owned);

  webkit_web_view_load_uri(view, page_url(definition->page).c_str());
  if (definition->visible) result->show();
  return result;
}

void WebHost::create_startup_windows() {
  for (const auto& definition : context_.windows) {
    if (definition.create_at_startup) (void)create_window(definition.label);
  }
}

namespace {

/** The call that hands an event to the page's listeners; `sender` is null text for the back end. */
std::string delivery_script(const std::string& event, const std::string& payload_text, const std::string& sender) {
  return "window.__VONDO_SHELL__ && window.__VONDO_SHELL__.deliver(" + json_text(nlohmann::json(event), true) + ", " +
         payload_text + ", " + sender + ");";
}

const std::string kFromBackEnd = "null";

std::string sender_text(const std::string& label) { return json_text(nlohmann::json(label), true); }

}  // namespace

void WebHost::emit(const std::string& event, const nlohmann::json& payload) {
  deliver_to_all(delivery_script(event, json_text(payload, true), kFromBackEnd));
}
void WebHost::emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) {
  deliver_to_all(delivery_script(event, json_text(payload, true), kFromBackEnd));
}
void WebHost::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  deliver_to(label, delivery_script(event, json_text(payload, true), kFromBackEnd));
}
void WebHost::emit_to_ordered(const std::string& label, const std::string& event,
                              const nlohmann::ordered_json& payload) {
  deliver_to(label, delivery_script(event, json_text(payload, true), kFromBackEnd));
}

void WebHost::deliver_to_all(std::string script) {
  run_on_main([this, script = std::move(script)] {
    for (auto& [label, window] : impl_->windows) window->evaluate(script);
  });
}

void WebHost::deliver_to(const std::string& label, std::string script) {
  run_on_main([this, label, script = std::move(script)] {
    if (Window* target = window(label)) target->evaluate(script);
  });
}

std::optional<std::string> WebHost::refuse_page_event(const std::string& sender, const std::string& event) const {
  if (!is_valid_event_name(event)) return "Event " + event + " is not a valid event name";
  if (context_.is_back_end_event(event)) {
    return "Event " + event + " comes only from Vondo's back end; the window " + sender + " may not emit it";
  }
  const WindowPermissions* permissions = context_.permissions_for(sender);
  if (!permissions || !permissions->may_emit(event)) return "Event " + event + " not allowed by ACL";
  return std::nullopt;
}

void WebHost::send_channel(const Channel& channel, const Bytes& bytes) {
  std::string script = channel_script(channel, bytes);
  run_on_main([this, label = channel.window, script = std::move(script)] {
    if (Window* target = window(label)) target->evaluate(script);
  });
}

DeepLinks& WebHost::deep_links() { return *impl_->deep_links; }

bool WebHost::dispatch_shell_command(Call& call, const Responder& responder) {
  if (call.command.rfind("plugin:", 0) != 0) return false;
  const auto& args = call.args();
  Window* caller = window(call.window);
  const std::string& name = call.command;

  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    if (!args.contains("event") || !args["event"].is_string()) {
      responder.reject("invalid args `event` for command `" + name.substr(7) + "`: missing required key event");
      return true;
    }
    const bool to_one = name == "plugin:event|emit_to";
    if (to_one && (!args.contains("target") || !args["target"].is_string())) {
      responder.reject("invalid args `target` for command `event|emit_to`: missing required key target");
      return true;
    }
    const std::string event = args["event"].get<std::string>();
    if (auto refusal = refuse_page_event(call.window, event)) {
      log("shell", "refused event " + json_text(nlohmann::json(event), true) + " from window=" + call.window);
      responder.reject(*refusal);
      return true;
    }
    // The sender is the window the call came from, never anything the page wrote.
    std::string script =
        delivery_script(event, json_text(args.value("payload", nlohmann::json()), true), sender_text(call.window));
    if (to_one) {
      deliver_to(args["target"].get<std::string>(), std::move(script));
    } else {
      deliver_to_all(std::move(script));
    }
    responder.reply(nullptr);
    return true;
  }
  if (name == "plugin:opener|open_url") {
    const std::string url = args.value("url", std::string());
    if (!url_in_scope(context_.opener_scope, url)) {
      responder.reject("Vondo opens only web, mail and phone links; it did not open " + url + ".");
      return true;
    }
    GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      responder.reject("Vondo could not open the link: " + error.message("no application handles it"));
      return true;
    }
    responder.reply(nullptr);
    return true;
  }
  if (name == "plugin:drag|start_drag") {
    // One file, its icon and copy mode; the answer comes when the drag ends.
    const bool one_item =
        args.contains("item") && args["item"].is_array() && args["item"].size() == 1 && args["item"][0].is_string();
    if (!one_item) {
      responder.reject("invalid args `item` for command `drag|start_drag`: one file path is dragged at a time");
      return true;
    }
    if (args.contains("mode") && args["mode"] != "copy") {
      responder.reject("invalid args `mode` for command `drag|start_drag`: files are dragged out as copies");
      return true;
    }
    const std::string icon = args.contains("icon") && args["icon"].is_string() ? args["icon"].get<std::string>() : "";
    // Only the calling window's own held press carries a drag.
    GdkEvent* press = caller ? caller->take_held_press() : nullptr;
    auto started = start_file_drag(args["item"][0].get<std::string>(), icon, press, [responder](DragEnd end) {
      responder.reply({{"result", drag_end_text(end)}});
    });
    if (press) gdk_event_free(press);
    if (!started.ok()) responder.reject(started.message());
    return true;
  }
  if (impl_->updater->dispatch(call, responder)) return true;
  if (impl_->deep_links->dispatch(call, responder)) return true;
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    responder.reply(nullptr);  // listening happens in the page's bridge
    return true;
  }
  if (!caller) {
    responder.reject("the calling window is gone");
    return true;
  }
  if (name == "plugin:window|is_visible") {
    responder.reply(caller->is_visible());
  } else if (name == "plugin:window|is_minimized") {
    responder.reply(caller->is_minimized());
  } else if (name == "plugin:window|is_focused") {
    responder.reply(caller->is_focused());
  } else if (name == "plugin:window|is_decorated") {
    responder.reply(static_cast<bool>(gtk_window_get_decorated(caller->gtk_window())));
  } else if (name == "plugin:window|title") {
    responder.reply(gtk_window_get_title(caller->gtk_window()) ? gtk_window_get_title(caller->gtk_window()) : "");
  } else if (name == "plugin:window|hide" || name == "plugin:window|close") {
    // A window asked to close behaves like its close button: it hides.
    caller->hide();
    responder.reply(nullptr);
  } else if (name == "plugin:window|minimize") {
    caller->minimize();
    responder.reply(nullptr);
  } else if (name == "plugin:window|start_dragging") {
    caller->begin_move();
    responder.reply(nullptr);
  } else if (name == "plugin:window|is_maximized") {
    responder.reply(static_cast<bool>(gtk_window_is_maximized(caller->gtk_window())));
  } else if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(caller->gtk_window())) {
      gtk_window_unmaximize(caller->gtk_window());
    } else {
      gtk_window_maximize(caller->gtk_window());
    }
    responder.reply(nullptr);
  } else if (name == "plugin:window|inner_size" || name == "plugin:window|outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(caller->gtk_window(), &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(caller->gtk_window()));
    responder.reply({{"width", width * scale}, {"height", height * scale}});
  } else if (name == "plugin:window|scale_factor") {
    responder.reply(gtk_widget_get_scale_factor(GTK_WIDGET(caller->gtk_window())));
  } else if (name == "plugin:window|set_size" || name == "plugin:window|set_position") {
    const auto& value = args.contains("value") ? args["value"] : args;
    int x = value.value("width", value.value("x", 0));
    int y = value.value("height", value.value("y", 0));
    if (name == "plugin:window|set_size") {
      gtk_window_resize(caller->gtk_window(), std::max(1, x), std::max(1, y));
    } else {
      gtk_window_move(caller->gtk_window(), x, y);
    }
    responder.reply(nullptr);
  } else if (name == "plugin:window|set_resizable") {
    gtk_window_set_resizable(caller->gtk_window(), args.value("value", true));
    responder.reply(nullptr);
  } else {
    responder.reject("Command " + name + " not found");
  }
  return true;
}

const std::set<std::string>& shell_command_names() {
  static const std::set<std::string> names = {
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:opener|open_url",
      "plugin:drag|start_drag",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:resources|close",
      "plugin:process|restart",
      "plugin:deep-link|get_current",
      "plugin:window|is_visible",
      "plugin:window|is_minimized",
      "plugin:window|is_focused",
      "plugin:window|is_decorated",
      "plugin:window|title",
      "plugin:window|hide",
      "plugin:window|close",
      "plugin:window|minimize",
      "plugin:window|start_dragging",
      "plugin:window|is_maximized",
      "plugin:window|toggle_maximize",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|inner_size",
      "plugin:window|outer_size",
      "plugin:window|scale_factor",
      "plugin:window|set_size",
      "plugin:window|set_position",
      "plugin:window|set_resizable",
  };
  return names;
}

}  // namespace vondo::shell
