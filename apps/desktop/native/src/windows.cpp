// Showing and hiding the main window, navigation events, and the presentation flag of each window.
#include "windows.hpp"

#include "shell/main_loop.hpp"

namespace vondo::windows {
namespace {

nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
nlohmann::json optional_json(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// The ordered object keeps insertion order, so an empty target serialises as collectionId, search,
// stack, each null. The keys are present even when their values are not.
nlohmann::ordered_json LibraryTarget::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["collectionId"] = optional_json(collection_id);
  out["search"] = optional_json(search);
  out["stack"] = optional_json(stack);
  return out;
}

void open_main_window(shell::Application& app, Presentation& presentation) {
  shell::Window* window = app.window("main");
  if (!window) return;
  // Read before the show request is posted. Read later, it could already say visible, and
  // window-shown would not be sent.
  const bool was_hidden = !window->is_visible();
  // Each request is its own message to the main loop, in this order; the raise with the X server's
  // time is queued after them.
  shell::post_to_main([&app] {
    // The window is looked up again when the closure runs, because it may have gone since the
    // request was posted. Only the application is captured, by reference, so it must outlive the
    // queued closures.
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
  // Runs in this call and does not wait for the posted requests, so the flag records what was
  // asked for, not what the window already shows.
  set_window_presented(app, presentation, "main", true);
  if (was_hidden) app.emit("navigate://window-shown", nullptr);
}

void hide_main_window(shell::Application& app, Presentation& presentation) {
  if (app.window("main")) {
    shell::post_to_main([&app] {
      if (auto* w = app.window("main")) w->hide();
    });
  }
  // Outside the check above: the flag becomes false even when there is no main window to hide.
  set_window_presented(app, presentation, "main", false);
}

void open_library(shell::Application& app, Presentation& presentation, const LibraryTarget& target) {
  open_main_window(app, presentation);
  app.emit_ordered("navigate://library", target.to_json());
}

void open_settings(shell::Application& app, Presentation& presentation) {
  open_main_window(app, presentation);
  app.emit("navigate://settings", nullptr);
}

void open_new_clip(shell::Application& app, Presentation& presentation) {
  open_main_window(app, presentation);
  app.emit("hotkey://create-clip", nullptr);
}

void set_window_presented(shell::Application& app, Presentation& presentation, const std::string& label,
                          bool presented) {
  {
    // The lock covers only the compare and the store. It is released before the callback and the
    // event, so either may lead back here without deadlocking. A label with no entry yet passes
    // the check, so its first value is sent even when it is false.
    auto last = presentation.last_sent.lock_or_recover();
    auto found = last->find(label);
    if (found != last->end() && found->second == presented) return;
    (*last)[label] = presented;
  }
  if (presented && presentation.on_presented) presentation.on_presented();
  app.emit_to(label, "vondo://presented", presented);
}

// Answers from the current state and not from last_sent. A main window the user has minimised
// gives false here, although the last value sent to it may still be true.
bool window_presented(shell::Application& app, const Presentation& presentation, const std::string& label) {
  if (label == "strip") return presentation.strip_visible.load();
  if (label == "toast") return presentation.toast_presented.load();
  shell::Window* window = app.window(label);
  if (!window || !window->is_visible()) return false;
  return !window->is_minimized();
}

}  // namespace vondo::windows
