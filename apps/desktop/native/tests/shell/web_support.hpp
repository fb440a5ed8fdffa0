// Helpers for tests that drive real WebKit windows: packed test pages, a bounded main-loop pump, and
// calls into a page's script that wait for its promise.
#pragma once

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace vondo::testing {

/** Assets packed at run time, kept alive for the test's life. */
class TestAssets {
 public:
  void add(const std::string& path, const std::string& text) {
    auto& raw = storage_.emplace_back(text.begin(), text.end());
    size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 64;
    auto& packed = storage_.emplace_back(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size, packed.data());
    packed.resize(size);
    paths_.push_back(path);
    entries_.push_back({nullptr, packed.data(), packed.size(), raw.size()});
  }
  shell::AssetMap map() {
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].path = paths_[i].c_str();
    return shell::AssetMap(entries_);
  }

 private:
  std::deque<std::vector<unsigned char>> storage_;
  std::deque<std::string> paths_;
  std::vector<shell::PackedAsset> entries_;
};

/**
 * Runs the main loop until `done` or the deadline; false on timeout. The loop waits in poll as the
 * program's own loop does, so a message from the web process is handled the moment it arrives; a
 * millisecond tick wakes it to look at `done` when what it waits for happens off the loop.
 */
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool finished = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      finished = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return finished;
}

/** Waits until the view has finished loading its page. */
inline bool wait_for_load(WebKitWebView* view) {
  return pump_until([view] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
}

struct ScriptResult {
  bool ok = false;
  std::string value;  // JSON text of the result, or the error message
};

/**
 * Runs `body` as an async function in the page (it may `await`) and returns JSON.stringify of what it
 * returns, or the error message when it throws.
 */
inline ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    ScriptResult result;
  } state;
  const std::string wrapped =
      "const __r = await (async () => {" + body + "})(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          s->result = {true, text ? text : ""};
          g_free(text);
          g_object_unref(value);
        } else {
          s->result = {false, error ? error->message : "unknown error"};
          if (error) g_error_free(error);
        }
        s->done = true;
      },
      &state);
  if (!pump_until([&] { return state.done; })) return {false, "script timed out"};
  return state.result;
}

}  // namespace vondo::testing
