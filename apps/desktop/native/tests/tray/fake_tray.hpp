// A tray facility that keeps the menu in memory: rows by id with their text, state and accelerator, the
// icon and how often it was set, and the tooltip. Accelerators go through the shortcut parser, as on
// the desktop.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "hotkeys.hpp"
#include "tray.hpp"

namespace vondo::tray::testing {

struct FakeRow : MenuRow {
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::atomic<int> texts_set{0};  // how often the text was set, for tests that wait on a relabelling
  void set_text(const std::string& t) override {
    text = t;
    ++texts_set;
  }
  void set_enabled(bool e) override { enabled = e; }
  void set_accelerator(const std::optional<std::string>& a) override {
    accelerator = a && hotkeys::parse_accelerator(*a) ? a : std::nullopt;
  }
};

class FakeTray : public TrayFacility {
 public:
  bool host_present = true;  // a failing build leaves no tray
  std::optional<std::string> fail_build;
  std::map<std::string, std::shared_ptr<FakeRow>> rows;
  std::vector<MenuEntry> menu;
  Rgba icon;
  int icons_set = 0;
  std::string tooltip;
  std::function<void(const std::string&)> activate;

  Result<Handles> build(const Rgba& first_icon, const std::string& first_tooltip, const std::vector<MenuEntry>& entries,
                        std::function<void(const std::string&)> on_activate) override {
    Handles handles;
    add(entries, handles);
    if (fail_build) return Error{*fail_build};
    built_ = host_present;
    icon = first_icon;
    tooltip = first_tooltip;
    menu = entries;
    activate = std::move(on_activate);
    return handles;
  }
  bool exists() override { return built_; }
  void set_icon(const Rgba& next) override {
    icon = next;
    ++icons_set;
  }
  void set_tooltip(const std::string& text) override { tooltip = text; }

  FakeRow& row(const std::string& id) { return *rows.at(id); }

 private:
  bool built_ = false;
  void add(const std::vector<MenuEntry>& entries, Handles& handles) {
    for (const MenuEntry& entry : entries) {
      if (!entry.id.empty()) {
        auto made = std::make_shared<FakeRow>();
        made->text = entry.text;
        made->enabled = entry.enabled;
        made->set_accelerator(entry.accelerator);
        rows[entry.id] = made;
        handles.emplace_back(entry.id, made);
      }
      add(entry.children, handles);
    }
  }
};

}  // namespace vondo::tray::testing
