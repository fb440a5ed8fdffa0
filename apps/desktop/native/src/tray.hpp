// The tray: one status-area icon with a menu of quick actions, the nine most recent clips, the capture
// pause and the update check. This header holds the parts that need no desktop: the icons drawn in code
// (36 × 36 RGBA, white on transparent whatever the theme), the labels of the recent-clip and update rows,
// and the reading of the update state the front end sends.
//
// Threads: everything here is a pure function over its arguments; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paste_stack.hpp"
#include "shell/guarded.hpp"
#include "shell/result.hpp"
#include "shell/task_runner.hpp"
#include "storage.hpp"

namespace vondo::tray {

inline constexpr int kIconSize = 36;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;  // 5184
/** 8-bit RGBA, rows top to bottom, 144 bytes a row. */
using Rgba = std::vector<std::uint8_t>;

/** The paper clip alone: white, its shape in the alpha channel. */
Rgba clip_template_rgba();
/** The clip with a diagonal slash cut through it (capture paused). */
Rgba paused_rgba();
/** The clip with a white pill in the lower right corner and `count` cut out of it ("99+" above 99). */
Rgba stack_badge_rgba(std::uint64_t count);
/** The badge's text: the count in decimal up to 99, else "99+". */
std::string badge_text(std::uint64_t count);

/** What the icon shows; two badge states are equal only with equal counts. */
struct TrayIconState {
  enum class Kind { Normal, Paused, StackBadge };
  Kind kind = Kind::Normal;
  std::uint64_t count = 0;
  bool operator==(const TrayIconState&) const = default;
};

/** An active paste stack wins over a capture pause. */
TrayIconState icon_state_for(bool stack_active, std::uint64_t remaining, bool capture_paused);
Rgba draw_icon(const TrayIconState& state);

/** A recent clip chosen from a tray row: what goes on the clipboard, read from the library when chosen. */
struct TrayRecentClip {
  std::string content;
  std::optional<std::string> html;
  bool operator==(const TrayRecentClip&) const = default;
};

/**
 * The label of a recent-clip row: the title when it is a text not blank after trimming, else the preview
 * when it is a text, else "Clip"; white space runs become one space; over 44 characters the first 44 and "…".
 */
std::string tray_recent_label(const nlohmann::json& row);
/** The clip of a row: `content` when it is a text (else empty), `html` when it is a text. */
TrayRecentClip tray_recent_clip(const nlohmann::json& row);
/** "{n}. {label}" for a filled row, "{n}. No recent clip" for an empty one. */
std::string recent_row_text(std::size_t position, const std::string* label);

/** The update check's state as the front end sends it. */
struct TrayUpdateState {
  std::string status;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<double> progress;
  std::optional<std::string> error;

  /** All five keys in order, absent values as null. */
  nlohmann::ordered_json to_json() const;
};

/**
 * Reads an object (keys in any order, unknown keys ignored) or an array of exactly five values. `status`
 * and `currentVersion` are required texts; `version` and `error` texts or null, `progress` any number or
 * null. The error says what is wrong, without naming the argument.
 */
Result<TrayUpdateState> parse_update_state(const nlohmann::json& value);

/** The label of the "Check for Updates…" row for a state. */
std::string update_row_label(const TrayUpdateState& state);

// ---------------------------------------------------------------------------------------------------
// The tray facility and the tray's part of the managed state.

/**
 * A live menu row (or submenu). Changing it changes the menu shown; the facility carries the change out
 * on the event-loop thread. Any thread; failures are swallowed by the facility.
 */
class MenuRow {
 public:
  virtual ~MenuRow() = default;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_enabled(bool enabled) = 0;
  /** None, or a text that does not parse as an accelerator, leaves the row without one. */
  virtual void set_accelerator(const std::optional<std::string>& accelerator) = 0;
};
using RowHandle = std::shared_ptr<MenuRow>;

/** One entry of the menu to build. Rows and submenus with an empty id get no handle. */
struct MenuEntry {
  enum class Kind { Row, Submenu, Separator, About };
  Kind kind = Kind::Row;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::vector<MenuEntry> children;  // a submenu's entries
};

/**
 * The desktop's tray: one icon with a tooltip and a menu. `build` runs on the event-loop thread and gives
 * a handle for every row and submenu that has an id; the other calls may come from any thread, do
 * nothing while no tray exists, and never report failures.
 */
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  using Handles = std::vector<std::pair<std::string, RowHandle>>;
  virtual Result<Handles> build(const Rgba& icon, const std::string& tooltip, const std::vector<MenuEntry>& menu,
                                std::function<void(const std::string&)> on_activate) = 0;
  /** Whether the tray exists (was built and still lives). */
  virtual bool exists() = 0;
  virtual void set_icon(const Rgba& icon) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

/**
 * The desktop's tray: a StatusNotifierItem through libayatana-appindicator3, loaded by `build` (which fails
 * when the library is missing). Its icons are PNG files in `icon_dir` (empty: a private directory under
 * the user's runtime directory, emptied of earlier pictures when the tray is built). Without a tray host
 * on the bus the tray is built all the same and shows once a host starts. The tooltip is the item's title.
 */
struct KeyAccelerator {
  unsigned key = 0;        // a GDK key value
  unsigned modifiers = 0;  // a GDK modifier mask
};
/** Reads an accelerator text as the shortcut parser does; none when it does not parse. Event-loop thread. */
using AcceleratorReader = std::function<std::optional<KeyAccelerator>(const std::string&)>;
std::shared_ptr<TrayFacility> indicator_tray(AcceleratorReader read_accelerator, std::filesystem::path icon_dir = {});

/** Writes a 36 × 36 RGBA icon as a PNG file (through a temporary file beside it). Any thread. */
Status write_icon_png(const Rgba& icon, const std::filesystem::path& path);

/** Runs the recent-clips query with "now" bound; the rows as JSON objects, or the reader's error. */
using RecentsQuery = std::function<Result<std::vector<nlohmann::json>>(const std::string& now_iso)>;
inline constexpr std::chrono::milliseconds kRecentsDelay{250};

/** The Paste Stack submenu and the four rows that follow a run. */
struct PasteStackMenu {
  RowHandle submenu, repeat, skip, toggle_pause, stop;
};

struct StackBadge {
  bool active = false;
  std::uint64_t remaining = 0;
};

/**
 * The tray's part of the managed state. Each field is locked on its own; no lock is held across a call
 * to the facility or a row.
 */
struct TrayState {
  /** Set once by assembly before the setup phases; null means this desktop has no tray. */
  std::shared_ptr<TrayFacility> facility;
  /** The recent-clips query; set once by assembly. Unset: reloads do nothing. */
  RecentsQuery recents_query;

  Guarded<RowHandle> new_clip_item;
  Guarded<RowHandle> paste_strip_item;
  Guarded<RowHandle> update_item;
  Guarded<RowHandle> pause_item;
  Guarded<std::vector<RowHandle>> recent_items;
  /** The ids of the clips behind the Recent Clips rows, row 1 first. Only ids: a clip's text (up to the
   *  largest clip) is read from the library when its row is chosen. */
  Guarded<std::vector<std::string>> recent_clips;
  Guarded<std::optional<PasteStackMenu>> paste_stack_menu;
  /** The state last drawn; the tray is built with the plain clip. */
  Guarded<TrayIconState> icon_state;
  Guarded<StackBadge> stack_badge;
  /** True while the capture pause row reads "Resume Capture". */
  std::atomic<bool> pause_row_says_resume{false};
  /** A reload of the recent clips is waiting for its delay. */
  std::atomic<bool> recents_pending{false};
  /** The reload threads. Last, so that it is destroyed first: its destruction joins them while the rows
   *  they relabel still exist, and wakes one waiting out its delay. */
  shell::TaskRunner reloads{"tray recents reload"};
  /** The writes of a chosen recent clip to the clipboard (a read of the library first, off the loop). A
   *  quit joins them before the clipboard's owner stops. */
  shell::TaskRunner recent_writes{"tray recent write"};
};

bool tray_exists(TrayState& tray);

/** The accelerators the "New Clip…" and "Paste Strip" rows show; empty means none. */
struct RowAccelerators {
  std::string create_clip;
  std::string summon;
};

/** summon = the bound summon accelerator, or the installed GNOME keybinding's when that is empty. */
RowAccelerators accelerators_in_force(std::string summon, std::string create_clip,
                                      const std::optional<std::string>& gnome_keybinding);

/**
 * Builds the menu and the tray with the plain clip icon and the tooltip "Vondo", keeping the row handles
 * in `tray`. `capture_paused` labels the pause row. Event-loop thread. Fails with the facility's error
 * (handles stored before stay).
 */
Status build_tray(TrayState& tray, const RowAccelerators& accelerators, bool capture_paused,
                  std::function<void(const std::string&)> on_activate);

/** The menu as built: every row, submenu and separator in order. */
std::vector<MenuEntry> tray_menu(const RowAccelerators& accelerators, bool capture_paused);

/**
 * Brings the icon and the pause row in line with the stack badge and the capture pause; draws only when
 * the state shown changes. The row is relabelled even without a tray. Any thread.
 */
void refresh_tray_icon(TrayState& tray, bool capture_paused);

/** The tooltip for `set_tray_badge`: "error", "paused", anything else. No tray: nothing. Any thread. */
void set_tray_badge(TrayState& tray, const std::string& state);
std::string badge_tooltip(const std::string& state);

/** Relabels the update row (when there is one). The caller stores the status word and emits. */
void relabel_update_row(TrayState& tray, const TrayUpdateState& state);

/** Sets the accelerators of "Paste Strip" and "New Clip…"; empty clears. Any thread. */
void set_row_accelerators(TrayState& tray, const RowAccelerators& accelerators);

/** Shows the paste stack's view in the tray: the badge values, the icon, the tooltip and the submenu. */
void show_stack(TrayState& tray, const paste_stack::TrayView& view, bool capture_paused);

/** What the menu's rows do; every member must be set (assembly wires the real ones, tests record). */
struct TrayActions {
  std::function<void()> new_clip, open_main, search, paste_strip, stack_open, stack_repeat, stack_skip, stack_stop;
  /** The paste-stack run's paused flag, none without a run. */
  std::function<std::optional<bool>()> stack_paused;
  std::function<void(bool)> stack_pause;
  std::function<bool()> capture_paused;
  /** Pauses (true) or resumes capture with no duration; refreshes the icon. */
  std::function<void(bool)> apply_capture_pause;
  std::function<void(const std::string&, const nlohmann::json&)> emit;
  std::function<void()> show_updates, open_settings, quit;
  std::function<void(const std::string&)> open_url;
  /** Puts the recent clip with this id on the clipboard (it reads the clip; it may be gone by then). */
  std::function<void(const std::string&)> write_recent_clip;
  /** The address the feedback row writes to. */
  std::string support_address;
};

/** The feedback link for an address. */
std::string feedback_link(const std::string& address);

/** Acts on an activated row id; unknown ids and recent rows past the list do nothing. Event-loop thread. */
void handle_tray_menu_event(TrayState& tray, const TrayActions& actions, const std::string& id);

/** Replaces the recent clip ids and relabels the nine rows from query rows (newest first, at most nine). */
void apply_recent_rows(TrayState& tray, const std::vector<nlohmann::json>& rows);

/** The query of the nine newest clips the tray may show; `?1` is the current UTC time, ISO-8601 with ms. */
inline constexpr const char* kRecentClipsQuery =
    "SELECT id,title,preview FROM clips WHERE sensitive=0 AND deleted_at IS NULL AND "
    "(expires_at IS NULL OR expires_at > ?1) AND type NOT IN ('image','file') "
    "ORDER BY created_at DESC,id DESC LIMIT 9";
/** The text and HTML of one recent clip (`?1` its id), while the tray may still show it (`?2` as above). */
inline constexpr const char* kRecentClipQuery =
    "SELECT content,html FROM clips WHERE id=?1 AND sensitive=0 AND deleted_at IS NULL AND "
    "(expires_at IS NULL OR expires_at > ?2) AND type NOT IN ('image','file')";

/** ISO-8601 UTC with milliseconds, the form the library stores its times in. */
std::string iso_utc(std::chrono::system_clock::time_point at);

/**
 * Asks for a reload of the recent clips and returns at once: a short-lived thread on `tray.reloads` waits
 * 250 ms, then queries once and relabels the rows; requests meanwhile are absorbed by it. Once the tray
 * is being torn down nothing is reloaded. Any thread.
 */
void refresh_native_tray_recents(TrayState& tray);
/** The recent-clips query on the library's read-only connection. */
RecentsQuery library_recents_query(const storage::RequestSender& reader);
/** The reload thread's body; a stop during the delay ends it without a query. */
void load_tray_recents(TrayState& tray, const RecentsQuery& query);
/**
 * Reads the recent clip `id` on the library's read-only connection and hands it to `write`. A clip that
 * was deleted, expired or marked sensitive since its row was labelled writes nothing and says so; a
 * failed read gives its error. Blocks on the reader: off the event-loop thread.
 */
Status write_recent_clip(const storage::RequestSender& reader, const std::string& id,
                         const std::function<Status(const TrayRecentClip&)>& write);

}  // namespace vondo::tray
