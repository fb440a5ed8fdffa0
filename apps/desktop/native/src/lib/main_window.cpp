// Showing and hiding the main window, navigation events, and the presentation flag of each window.
#include <map>
#include <mutex>

#include "lib.hpp"
#include "linux_rt_guard.hpp"
#include "shell/main_loop.hpp"

namespace vondo::lib {
namespace {

// Guards the map below; set_window_presented and reset_presented_for_tests both take it before
// they touch the map.
std::mutex presented_mutex;
std::map<std::string, bool>& last_presented() {  // set_window_presented::LAST
  static std::map<std::string, bool> last;
  return last;
}

// An absent value becomes JSON null, so the keys in to_json are present even when nothing was
// chosen.
nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json optional_json(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::ordered_json LibraryTarget::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["collectionId"] = optional_json(collection_id);
  out["search"] = optional_json(search);
  out["stack"] = optional_json(stack);
  return out;
}

void open_main_window(shell::Application& app) {
  shell::Window* window = app.window("main");
  if (!window) return;
  // Read before the requests below are queued, because the queued show would change the answer and
  // the window-shown event would be lost.
  const bool was_hidden = !window->is_visible();
  // Each request is its own message to the main loop, in this order; the raise with the X server's
  // time is queued after them.
  shell::post_to_main([&app] {
    // The window is looked up again when the message runs, since it may have gone after the check
    // above.
    if (auto* w = app.window("main")) w->unminimize();
  });
  shell::post_to_main([&app] {
    if (auto* w = app.window("main")) w->show();
  });
  shell::post_to_main([&app] {
    if (auto* w = app.window("main")) w->focus();
  });
  shell::post_to_main([&app] {
    if (auto* w = app.window("main")) w->present_at_server_time();
  });
  set_window_presented(app, "main", true);
  if (was_hidden) app.emit("navigate://window-shown", nullptr);
}

void hide_main_window(shell::Application& app) {
  if (app.window("main")) {
    shell::post_to_main([&app] {
      if (auto* w = app.window("main")) w->hide();
    });
  }
  // Runs even without a main window, so the remembered flag still drops to false and a later open
  // counts as a change.
  set_window_presented(app, "main", false);
}

void open_library(shell::Application& app, const LibraryTarget& target) {
  open_main_window(app);
  app.emit_ordered("navigate://library", target.to_json());
}

void open_settings(shell::Application& app) {
  open_main_window(app);
  app.emit("navigate://settings", nullptr);
}

void show_updates(shell::Application& app, AppState& state) {
  open_main_window(app);
  auto status = state.update_status.lock();
  if (!status.ok()) throw std::runtime_error(status.message());
  const std::string& word = *status.value();
  // True for these three words and false for any other status; the page receives it as the event's
  // payload.
  const bool check = word == "upToDate" || word == "failed" || word == "idle";
  app.emit("navigate://updates", check);
}

void open_new_clip(shell::Application& app) {
  open_main_window(app);
  app.emit("hotkey://create-clip", nullptr);
}

// Sends the flag only when it differs from the last one sent for that label. Two calls with "main"
// and true emit once; a label's first call emits even for false, as nothing is stored yet. The
// lock covers only the compare and store, and is released before the event goes out.
void set_window_presented(shell::Application& app, const std::string& label, bool presented) {
  {
    std::lock_guard<std::mutex> lock(presented_mutex);
    auto& last = last_presented();
    auto found = last.find(label);
    if (found != last.end() && found->second == presented) return;
    last[label] = presented;
  }
  if (presented) linux_rt_guard::watch_closely_for(std::chrono::seconds(5));
  app.emit_to(label, "vondo://presented", presented);
}

// Computes the state afresh instead of reading the remembered flags. The strip and toast answer
// from their own atomics; another label needs an existing window that is visible and not
// minimized.
bool window_presented(shell::Application& app, AppState& state, const std::string& label) {
  if (label == "strip") return state.strip_visible.load();
  if (label == "toast") return state.toast_presented.load();
  shell::Window* window = app.window(label);
  if (!window || !window->is_visible()) return false;
  return !window->is_minimized();
}

void reset_presented_for_tests() {
  std::lock_guard<std::mutex> lock(presented_mutex);
  last_presented().clear();
}

}  // namespace vondo::lib
