// Preparing the process environment before the toolkit and the webview start: inside an AppImage, on
// GNOME Wayland sessions whose portal lacks global shortcuts, inside virtual machines, and WebKit's
// memory monitor. Runs on the
// main thread while the process has no other thread.
//
// The rules read and write through `Environment` and read files through `FileReader`, so they can be
// exercised against a fake environment and a fake file root.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vondo::environment {

class Environment {
 public:
  virtual ~Environment() = default;
  /** The raw value when the variable is present (the empty value included), else nullopt. */
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;

  bool present(const std::string& name) const { return get(name).has_value(); }
  /** The value when present and valid UTF-8; a value that is not text counts as absent. */
  std::optional<std::string> text(const std::string& name) const;
  /** Present, valid UTF-8 and not empty. */
  bool non_empty_text(const std::string& name) const;
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override { values_[name] = value; }
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

/** Reads a whole file as UTF-8 text; nullopt when it is absent, unreadable or not UTF-8. */
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

/** Reads files under `root` ("/" for the real system). */
FileReader files_under(std::string root);

bool linux_is_virtual_machine(const Environment& env, const FileReader& files);
void configure_linux_appimage_runtime(Environment& env, const FileReader& files);
void configure_linux_display_backend(Environment& env, const FileReader& files);

/**
 * WebKit's memory settings, each unless its variable is set already:
 * - its memory pressure monitor goes off: a thread in this process that reads /proc/meminfo and the
 *   cgroup's files every few seconds for as long as the program runs, so that an idle program would
 *   never be idle;
 * - JavaScriptCore collects the whole heap each time (JSC_useGenerationalGC=0). Once the main window
 *   has stayed hidden a minute or so, which is how it spends most of its life, the web process made
 *   young collections only (JSC_logGC shows no full one), so whatever a capture held across one of
 *   them (its text, its bytes, the frames it sent) stayed until the window was next shown: some 7 MB
 *   for each copy of 1 MiB, without end. Collected whole, the web process returns to its size after
 *   each capture.
 * - two threads mark the heap (JSC_numberOfGCMarkers=2) instead of one per core, up to eight: with
 *   every collection a whole one, the collection that comes some time after the start-up work over a
 *   large library ran on eight threads that spent more in all than two do (at a million clips, 44 and
 *   53 ms of the first idle half minute against 25–37), and it finished no later for the page.
 */
void configure_webkit_memory(Environment& env);

/** Flatpak or Snap by the environment (FLATPAK_ID or SNAP present). */
bool is_sandboxed(const Environment& env);

}  // namespace vondo::environment
