// The HUD: short alerts over other applications (a clip is being saved or was saved, a paste could only
// be prepared, …). Any window raises one with `show_hud`; while an X display is there a helper process of
// our own executable draws a small popup (linux_hud), else the `toast` window shows the page toast.html,
// anchored at the top centre of the pointer's monitor, sized to the page's panel, click-through outside
// it, its countdown paused while the pointer is over the panel, hidden 190 ms after a dismissal.
//
// State: `HudState` is this module's part of the managed state; the toast's presented flag is the
// windows module's `Presentation::toast_presented`. The sequence counter is the only link between an
// alert and its life-cycle thread: the thread stops as soon as the counter moved on.
//
// Threads: the commands run on the event-loop thread; each alert's life cycle (a 40 ms poll) and each
// delayed hide run on short threads of their own. Everything outside (the helper, the toast window,
// monitors, pointer, clock, threads) goes through `HudHost`; `app_hud_host` is the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "shell/application.hpp"
#include "shell/guarded.hpp"
#include "shell/result.hpp"
#include "shell/task_runner.hpp"

namespace vondo::windows {
struct Presentation;
}
namespace vondo::commands {
class CommandTable;
}

namespace vondo::hud {

inline constexpr std::uint64_t kDefaultTimeoutMs = 10000;
inline constexpr std::uint64_t kWorkTimeoutMs = 30000;
inline constexpr auto kTick = std::chrono::milliseconds(40);
inline constexpr auto kFade = std::chrono::milliseconds(190);

struct HudMessage {
  std::string kind;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> icon;
  std::optional<nlohmann::json> clip;
  std::optional<std::uint64_t> timeout_ms;
  std::uint64_t seq = 0;

  /** {kind, title, detail, icon, clip, timeoutMs, seq}, absent values as null. */
  nlohmann::ordered_json to_json() const;
  /** An object (keys in any order) or an array of the seven values; a missing `kind` or `title` fails. */
  static Result<HudMessage> from_json(const nlohmann::json& value);
};

/** Absent: 10 s; 0: 30 s (work in progress); else the value. */
std::uint64_t resolved_timeout_ms(const HudMessage& message);

/** What the helper reads on its standard input: {primary, secondary, kind, timeoutMs, position}. */
nlohmann::ordered_json helper_payload(const HudMessage& message, bool at_top);

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};

struct HudState {
  std::atomic<bool> enabled{false};
  /** Whether the main window has said yet if alerts are on; until then the newest alert waits in `early`. */
  std::atomic<bool> told{false};
  Guarded<std::optional<std::pair<HudMessage, std::chrono::steady_clock::time_point>>> early;
  std::atomic<bool> at_top{true};
  std::atomic<std::uint64_t> seq{0};
  std::atomic<bool> toast_shown{false};
  std::atomic<bool> hovered{false};
  /** The alert the toast window should show; the page reads it when it loads. */
  Guarded<std::optional<HudMessage>> message;
  /** The top-centre point (logical pixels) the toast is centred under. */
  Guarded<std::optional<Point>> anchor;
  Guarded<std::optional<Size>> hit_size;
  Guarded<std::optional<double>> hit_top;
  /**
   * The alerts' countdowns and fades on the real host. Last, so that it is joined before the rest goes;
   * a quit stops it, which ends each countdown at its next step.
   */
  shell::TaskRunner life_cycles{"HUD life cycle"};
};

/** Where the toast is and where the pointer is, for the hover test (physical pixels, and the scale). */
struct HoverGeometry {
  Point pointer;
  Point window;
  Size outer;
  double scale = 1;
};

/**
 * The HUD's outside world. Window methods are called from the event-loop thread and the life-cycle
 * threads; the real host posts window work to the main loop. The host outlives every thread it starts.
 */
class HudHost {
 public:
  virtual ~HudHost() = default;
  /** Starts the helper popup with this payload; false when it could not (no display, spawn or write failed). */
  virtual bool show_helper(const nlohmann::ordered_json& payload) = 0;
  virtual bool toast_exists() = 0;
  /** Creates the toast window from its definition when missing; false when there is still none. */
  virtual bool ensure_toast() = 0;
  virtual bool toast_visible() = 0;
  virtual void set_ignore_cursor(bool ignore) = 0;
  /** Top centre of the work area (logical px): the pointer's monitor when asked, else the window's, else the primary.
   */
  virtual std::optional<Point> anchor(bool pointer_monitor) = 0;
  /** Size, then position, in logical pixels. */
  virtual void set_frame(Point position, Size size) = 0;
  virtual std::optional<Size> outer_size() = 0;
  virtual std::optional<HoverGeometry> hover_geometry() = 0;
  virtual void show_toast() = 0;
  virtual void hide_toast() = 0;
  virtual void set_presented(bool presented) = 0;
  virtual void emit_to_toast(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void open_main_window() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual void start_thread(std::function<void()> body) = 0;
};

/** The HUD's part of the state and the host, shared with the threads the HUD starts. */
struct Hud {
  HudState& state;
  std::shared_ptr<HudHost> host;
  std::atomic<bool>& toast_presented;
};

void raise_hud(Hud hud, HudMessage message);
std::optional<HudMessage> hud_pending(Hud hud);
void resize_hud(Hud hud, double width, double height, double hit_width, double hit_height, double hit_top);
void hud_action(const Hud& hud, const std::string& action, const std::optional<std::string>& clip_id);
void set_hud_enabled(Hud hud, bool enabled);
/** Clears the pending alert and fades the toast out; the window hides 190 ms later. */
void dismiss_hud(Hud hud, std::uint64_t seq);
/**
 * One alert's countdown, run on its own thread: 40 ms steps while the toast is shown and not hovered. It
 * ends early, leaving the toast as it is, once `hud.state.life_cycles` stops (a quit).
 */
void run_life_cycle(Hud hud, std::uint64_t seq, std::uint64_t timeout_ms);

/**
 * The real host. Keeps `app` and `presentation`, which live for the process; its threads run on
 * `life_cycles`, which must outlive them (the HUD state's own), and its sleeps end when that stops.
 */
std::shared_ptr<HudHost> app_hud_host(shell::Application& app, windows::Presentation& presentation,
                                      shell::TaskRunner& life_cycles);

using HudHostFactory = std::function<std::shared_ptr<HudHost>(shell::Application&)>;

/**
 * show_hud, hud_pending, resize_hud, hud_action, set_hud_enabled, set_hud_position. Without a factory
 * the real host is used.
 */
void register_commands(commands::CommandTable& table, windows::Presentation& presentation, HudState& state,
                       HudHostFactory factory = nullptr);

}  // namespace vondo::hud
