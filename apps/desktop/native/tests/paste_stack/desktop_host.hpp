// A paste-stack host on the session's display for tests and benchmarks: the real clipboard writer and
// the libxdo keystroke, whose job runs on the GTK loop of the thread that pumps it. The grab and the
// events are the caller's.
#pragma once

#include <glib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "clipboard.hpp"
#include "linux_portal.hpp"
#include "paste_stack.hpp"

namespace vondo::testing {

class DesktopPasteHost : public paste_stack::PasteStackHost {
 public:
  using Emit = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

  DesktopPasteHost(clipboard::ClipboardState& clipboard, strip::ShortcutRegistrar& grab, Emit emit = {})
      : clipboard_(clipboard), grab_(grab), emit_(std::move(emit)) {}

  bool wayland() override { return linux_portal::is_wayland(); }
  std::optional<std::string> last_foreground_app() override { return std::nullopt; }
  strip::ShortcutRegistrar& registrar() override { return grab_; }
  Status write_text(const std::string& text) override { return clipboard::copy_text(clipboard_, text, std::nullopt); }
  bool post_to_main(std::function<void()> job) override {
    auto* owned = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }
  bool keystroke() override { return clipboard::send_paste(); }
  bool modifiers_held() override { return clipboard::modifiers_held(); }
  void hide_strip() override {}
  void emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
    if (emit_) emit_(event, payload);
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  clipboard::ClipboardState& clipboard_;
  strip::ShortcutRegistrar& grab_;
  Emit emit_;
};

}  // namespace vondo::testing
